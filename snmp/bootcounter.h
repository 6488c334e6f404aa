#pragma once

// The engine boot counter file: one line "<engine ID in hex> <boots>" per
// engine ID.

class OctetStr;

// 0 on success; the counter is 0 when the file or its entry is missing.
int getBootCounter(const char *fileName, const OctetStr &engineId, unsigned int &boot);
// Writes the counter for engineId, keeping the other entries; 0 on success.
int saveBootCounter(const char *fileName, const OctetStr &engineId, unsigned int boot);

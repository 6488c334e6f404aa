"""Fills the translations of a Qt .ts file from a tab-separated dictionary.

Each dictionary line is: source text <TAB> translation. Escapes \\n and \\t
stand for a new line and a tab. A text without an entry is listed on stderr.
"""
import sys
import xml.etree.ElementTree as ET


def unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t")


def main(ts_path, dict_path):
    table = {}
    with open(dict_path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#") or "\t" not in line:
                continue
            source, translation = line.split("\t", 1)
            table[unescape(source)] = unescape(translation)

    tree = ET.parse(ts_path)
    root = tree.getroot()
    root.set("language", "zh_CN")
    missing = []
    for message in root.iter("message"):
        source = message.findtext("source") or ""
        translation = message.find("translation")
        if translation is None:
            translation = ET.SubElement(message, "translation")
        if source in table:
            translation.text = table[source]
            translation.attrib.pop("type", None)
        elif source.strip() == "":
            translation.text = source
            translation.attrib.pop("type", None)
        else:
            missing.append(source)
    tree.write(ts_path, encoding="utf-8", xml_declaration=True)
    for source in sorted(set(missing)):
        print("untranslated: %r" % source, file=sys.stderr)
    print("%d texts, %d untranslated" % (sum(1 for _ in root.iter("message")), len(missing)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

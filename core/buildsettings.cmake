# Refuses build settings the program cannot work with. Included by the top
# CMakeLists.txt; also runs alone:
#   cmake -DQUORVALENT_XOR_KEY=... -DQUORVALENT_ADMIN_PASSWORD=... -P core/buildsettings.cmake

if("${QUORVALENT_XOR_KEY}" STREQUAL "")
    message(FATAL_ERROR "QUORVALENT_XOR_KEY is empty: the stored-text scrambler needs at least one key byte.")
endif()
string(HEX "${QUORVALENT_XOR_KEY}" qv_key_hex)
if(qv_key_hex MATCHES "^(..)*[89a-f]")
    message(FATAL_ERROR "QUORVALENT_XOR_KEY holds a byte of 0x80 or above: use ASCII characters only, "
                        "so that scrambled ASCII texts stay valid UTF-8.")
endif()
# The key is put between double quotes in C: a backslash or a quote would
# change the bytes it becomes there, a control character has no place in it.
if(qv_key_hex MATCHES "^(..)*(0[0-9a-f]|1[0-9a-f]|7f|22|5c)")
    message(FATAL_ERROR "QUORVALENT_XOR_KEY holds a backslash, a double quote or a control character: "
                        "use printable ASCII characters other than \\ and \" only.")
endif()
if(NOT "${QUORVALENT_ADMIN_PASSWORD}" MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "QUORVALENT_ADMIN_PASSWORD must be exactly six decimal digits (for example 100000).")
endif()

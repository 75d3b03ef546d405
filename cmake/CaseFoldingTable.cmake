# Writes the simple case folding of Unicode (statuses C and S of CaseFolding.txt, from Debian's
# unicode-data) as a sorted C++ table of code point pairs: OUT gets one "{ from, to }," a line.
#   cmake -DSOURCE=/usr/share/unicode/CaseFolding.txt -DOUT=... -P CaseFoldingTable.cmake
file(STRINGS "${SOURCE}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
file(STRINGS "${SOURCE}" version LIMIT_COUNT 1)
set(table "// Generated from ${version}\n")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9A-F]+); [CS]; ([0-9A-F]+);.*" "{ 0x\\1, 0x\\2 },\n" pair "${line}")
    string(APPEND table "${pair}")
endforeach()
file(WRITE "${OUT}.new" "${table}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

# Turns INPUT into a C++ source that defines owlore::ui::page_template() as a byte array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"namespace owlore::ui {\n"
"static const unsigned char kPage[] = {${bytes} 0};\n"
"std::string_view page_template() { return {reinterpret_cast<const char*>(kPage), ${byte_count}}; }\n"
"}\n")

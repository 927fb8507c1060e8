#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

// Letters and digits stay, a space becomes "+", every other byte "%XX" with
// upper-case hexadecimal digits.
std::string encode_form_value(std::string_view value);

// Encodes each line's value in place (the name, before the first "=", is
// left alone) and joins the lines: with two or more, each is followed by
// "&". Spaces and control characters at both ends of the result are removed.
std::string build_form_body(std::vector<std::string>& fields);
// The same into body, replacing what it held; a body kept from request to
// request keeps its room.
void build_form_body(std::vector<std::string>& fields, std::string& body);

}  // namespace gleaner

// The program's own formatting of string-table texts. A text may come from
// a language file, so it is never handed to printf as a format: its
// conversions are read here, and each is filled from the argument list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirevale {

using TextArg = std::variant<long long, std::string>;

// The conversions of a printf-style text, one letter each ("s", "ddd");
// "%%" is a literal percent sign and no conversion. Flags, a width and a
// precision of digits are allowed; "*", length modifiers and other letters
// are not: nullopt.
std::optional<std::string> textConversions(std::string_view text);

// Fills the conversions of text (%s, %d, %i, %u, %x, %X with their flags,
// width and precision) from args in order: a number given for %s is written
// in decimal, a text given for a number conversion counts as 0, and a
// conversion without an argument stays empty. A text textConversions
// refuses is returned as it is. A text filled into "%s." that ends in a
// full stop itself gives one full stop, not two.
std::string formatText(std::string_view text, const std::vector<TextArg>& args);

// A string-table text: the loaded language's, else the English one.
std::string programText(int id);

// A wait as boxes name it: "3 seconds", "1 second", "1500 ms".
std::string waitText(int ms);

}  // namespace mirevale

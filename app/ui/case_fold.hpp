#pragma once
// Case folding for the searches: translated names are not ASCII.

#include <string>
#include <string_view>

namespace kestro {

// The text case-folded; invalid UTF-8 folds to the empty text.
std::string fold_case(std::string_view text);

}  // namespace kestro

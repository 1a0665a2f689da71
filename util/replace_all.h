// In-place replacement of every occurrence of a text.
#pragma once

#include <string>

namespace trelvik {

// Left to right, without overlaps; the search resumes after each inserted replacement, so
// inserted text is never searched. An empty find changes nothing.
void ReplaceAll(std::string& text, std::string find, std::string replacement);

}  // namespace trelvik

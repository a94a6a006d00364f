#pragma once
// Which dictionaries the web engine's spelling checker uses.
#include <string>
#include <vector>

namespace veltrana::shell {

// The user's languages from the locale names in order of preference, as the
// C library's variables give them ("es_AR.UTF-8", "es_AR", "es", "C", ...),
// each with a dictionary of `available` ("es_AR", "en_US", ...): its own,
// else another of the same language. When none of the user's languages has
// one: a Spanish dictionary, else an English one, else none at all.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names,
                                            const std::vector<std::string>& available);

}  // namespace veltrana::shell

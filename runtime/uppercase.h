// Upper-casing of the system's names: the letters a to z only, whatever
// the locale, so a name looked for upper-cased is the host's own spelling.
#ifndef QUILLMORE_RUNTIME_UPPERCASE_H_
#define QUILLMORE_RUNTIME_UPPERCASE_H_

namespace quillmore {

// Replaces every lower-case letter a to z by its capital, in place; returns text.
char* UpperCaseInPlace(char* text);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_UPPERCASE_H_

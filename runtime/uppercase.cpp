/*
 * Rewrites a null-terminated string byte by byte, leaving its length unchanged.
 */
#include "runtime/uppercase.h"

namespace quillmore {

char* UpperCaseInPlace(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return text;
}

}  // namespace quillmore

/*
 * Narrows a view of the URL path to its last segment, copying only the result.
 */
#include "http/DocumentName.h"

#include <string_view>

#include "http/UrlSplit.h"

namespace {

// The longest file name the usual file systems accept.
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

std::string DeriveDocumentName(const std::string& Path) {
  std::string_view name = Path;
  // Goes first so that slashes in a query like "?p=/b/" don't count.
  name = name.substr(0, name.find('?'));
  if (name.empty() || name.back() == '/') return "document.htm";
  const std::size_t slash = LastPos("/", name);
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // An overlong name loses its tail, extension included.
  return std::string(name.substr(0, kMaxNameLength));
}

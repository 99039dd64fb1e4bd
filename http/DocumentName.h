#pragma once

// The local file name under which a document is stored, derived from its URL
// path.

#include <string>

// "/dir/file.htm?x=1" gives "file.htm"; a path that is empty or ends in "/"
// (once the query is cut off) gives "document.htm". At most 255 characters
// are kept.
std::string DeriveDocumentName(const std::string& Path);

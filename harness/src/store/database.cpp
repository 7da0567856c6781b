#include "store/database.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "exec/errors.hpp"

namespace bench32::store {

bool isPostgresTarget(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string withoutPassword(const std::string& target) {
  const auto scheme = target.find("://");
  if (scheme == std::string::npos) return target;
  std::string text = target;
  // postgresql://user:secret@host/db
  const auto at = text.find('@', scheme + 3), slash = text.find('/', scheme + 3);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const auto colon = text.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=secret&...
  for (auto p = text.find("password=", scheme); p != std::string::npos;
       p = text.find("password=", p + 1)) {
    const auto start = p + 9, end = std::min(text.find('&', start), text.size());
    if (p > 0 && (text[p - 1] == '?' || text[p - 1] == '&'))
      text.replace(start, end - start, "***");
  }
  return text;
}

std::unique_ptr<Database> openDatabase(const std::string& target) {
  if (target.empty()) throw BadInput("--db needs a file or a postgresql:// URL");
  if (isPostgresTarget(target)) return openPostgres(target);
  if (target.find("://") != std::string::npos)
    throw BadInput(fmt::format("{}: not a database (a file path, or a postgresql:// URL)", target));
  return openSqlite(target);
}

std::int64_t asInt(const Field& field) {
  return field ? std::strtoll(field->c_str(), nullptr, 10) : 0;
}

double asDouble(const Field& field) { return field ? std::strtod(field->c_str(), nullptr) : 0; }

std::string asText(const Field& field) { return field.value_or(""); }

} // namespace bench32::store

#include "store/database.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "exec/errors.hpp"
#include "exec/words.hpp"

namespace bench32::store {

bool isPostgresUrl(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string withoutPassword(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::string text = url;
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

std::unique_ptr<Database> openDatabase(const std::string& url) {
  if (url.empty()) throw BadInput("--db needs a file or a postgresql:// URL");
  if (isPostgresUrl(url)) return openPostgres(url);
  if (url.find("://") != std::string::npos)
    throw BadInput(fmt::format("{}: not a database (a file path, or a postgresql:// URL)", url));
  return openSqlite(url);
}

std::string Columns::list() const { return joinNames(names_); }

std::string Columns::placeholders() const {
  std::string text;
  for (std::size_t i = 0; i < names_.size(); ++i) text += i ? ", ?" : "?";
  return text;
}

std::string Columns::assignments() const {
  std::vector<std::string> assigned;
  for (const auto& name : names_) assigned.push_back(name + " = ?");
  return joinNames(assigned);
}

Columns Columns::after(std::initializer_list<const char*> first) const {
  std::vector<std::string> names(first.begin(), first.end());
  names.insert(names.end(), names_.begin(), names_.end());
  return Columns(std::move(names));
}

std::size_t Columns::index(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return i;
  throw std::logic_error(fmt::format("no column {}", name));
}

const Field& Columns::of(const Row& row, std::string_view name, std::size_t first) const {
  return row.at(first + index(name));
}

std::vector<Value> Columns::values(const std::map<std::string, Value, std::less<>>& byName) const {
  if (byName.size() != names_.size()) throw std::logic_error("a row needs every column");
  std::vector<Value> values;
  for (const auto& name : names_) values.push_back(byName.at(name));
  return values;
}

std::int64_t asInt(const Field& field) {
  return field ? std::strtoll(field->c_str(), nullptr, 10) : 0;
}

double asDouble(const Field& field) { return field ? std::strtod(field->c_str(), nullptr) : 0; }

std::string asText(const Field& field) { return field.value_or(""); }

std::optional<std::int64_t> integerIn(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> numberIn(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars reads no leading '+', which neither backend writes.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

} // namespace bench32::store

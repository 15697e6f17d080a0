#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/app_error.hpp"
#include "base/utf8.hpp"

namespace talvo {

// One prepared statement, kept for the connection's next use of the same text when it goes
// out of scope (reset, its bindings cleared). Parameters are numbered from 1,
// columns from 0. Every failure is a Db error; no SQL text is ever assembled from input.
class Statement {
 public:
  // Refuses a text that holds a second statement after the first.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_optional_text(int index, const std::optional<std::string>& value);
  Result<void> bind_real(int index, const std::optional<double>& value);
  Result<void> bind_integer(int index, const std::optional<std::int64_t>& value);

  // True while a row is current, false once the rows have ended.
  Result<bool> step();
  // Steps a statement that answers no rows once, to its end.
  Result<void> run();

  // Column readers, each with the storage classes its type accepts.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::optional<double>> optional_real(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool reusable) : db_(db), stmt_(stmt), reusable_(reusable) {}
  Result<void> check_bind(int rc) const;
  AppError column_type_error(int column) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool reusable_ = false;
};

// Finalises the statements kept for a connection; call before the connection closes.
void forget_statements(sqlite3* db);

// Prepares a fixed statement, binds the texts to ?1, ?2, ... and runs it once.
Result<void> execute(sqlite3* db, std::string_view sql, std::initializer_list<std::string_view> texts);

// Runs each statement of a fixed batch once, in order; the first failure stops the batch.
Result<void> run_batch(sqlite3* db, std::string_view sql);

}  // namespace talvo

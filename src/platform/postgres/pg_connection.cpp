// The connection: statements, transactions as savepoints, and opening.
//
// Concurrency: each connection runs at the server's default isolation (read
// committed), so readers never wait for writers and writers of different
// targets never wait for each other. Two writers inserting the same unique
// name: the second waits for the first and then gets the duplicate-key
// refusal. A statement run outside a transaction that loses a serialization
// conflict or a deadlock is run again.
#include <cctype>
#include <cstdlib>

#include "platform/postgres/pg_backend.h"
#include "platform/postgres/pg_internal.h"

namespace kavrel::db::postgres {

namespace {

constexpr int32_t kErrCannotOpen = 14;
constexpr int32_t kErrDatabaseNotEmpty = 58;

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class EmptyRecordset final : public Recordset {
 public:
  bool eof() override { return true; }
  void moveNext() override { memory::throwNoCurrentRow(); }
  int fieldCount() override { return 0; }
  std::string fieldName(int index) override { memory::throwItemNotFound(std::to_string(index)); }
  const Value& field(int) override { memory::throwNoCurrentRow(); }
  const Value& field(std::string_view name) override { memory::throwItemNotFound(name); }
  void close() override {}
};

class PgConnection final : public Connection {
 public:
  explicit PgConnection(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  ~PgConnection() override { db_->close(); }

  std::unique_ptr<Recordset> execute(std::string_view sql) override {
    db_->checkBatch();
    if (db_->batching()) db_->flushBatches();
    if (auto ahead = readAheadRows(sql)) {
      return makeForwardRecordset(db_, std::move(ahead->first), sql, std::move(ahead->second));
    }
    if (auto sorted = runClientSorted(sql)) {
      return makeForwardRecordset(db_, std::move(sorted->first), sql, std::move(sorted->second));
    }
    std::string adapted = db_->adapt(sql);
    Result r = db_->run(adapted, {}, sql);
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) return makeForwardRecordset(db_, std::move(r), sql);
    if (isDefinition(adapted)) db_->forgetLayouts();
    std::string table = insertedTable(adapted, [&](const std::string& t) { return db_->autonumberOf(t).first; });
    if (!table.empty()) db_->autonumberGiven(table);
    const char* n = PQcmdTuples(r.get());
    db_->recordsAffected = (n && *n) ? std::atoll(n) : 0;
    return std::make_unique<EmptyRecordset>();
  }

  int64_t recordsAffected() const override { return db_->recordsAffected; }

  std::unique_ptr<ClientRecordset> openClient(std::string_view sql) override {
    db_->checkBatch();
    if (db_->batching()) db_->flushBatches();
    if (auto ahead = readAheadRows(sql)) {
      return makeClientRecordset(db_, std::move(ahead->first), sql, std::move(ahead->second));
    }
    if (auto sorted = runClientSorted(sql)) {
      return makeClientRecordset(db_, std::move(sorted->first), sql, std::move(sorted->second));
    }
    std::string adapted = db_->adapt(sql);
    return makeClientRecordset(db_, db_->run(adapted, {}, sql), sql);
  }

  std::unique_ptr<UpdatableRecordset> openUpdatable(std::string_view sql) override {
    return makeUpdatableRecordset(db_, sql);
  }

  void begin() override {
    syncDepth();
    db_->checkBatch();
    if (db_->transactionDepth == 0) {
      db_->control("BEGIN");
    } else {
      db_->control("SAVEPOINT " + savepoint(db_->transactionDepth));
    }
    ++db_->transactionDepth;
    db_->levelBegun();
  }

  void commit() override {
    if (!syncDepth()) noTransaction("commit");
    db_->checkBatch();
    if (db_->transactionDepth == 1) {
      if (db_->batching()) db_->flushBatches();
      db_->settleAutonumbers();
      Result r(PQexec(db_->handle(), "COMMIT"));
      // A transaction a failure left unusable is rolled back by COMMIT.
      bool rolledBack = succeeded(r) && std::string_view(PQcmdStatus(r.get())) == "ROLLBACK";
      if (!succeeded(r) || rolledBack) {
        db_->transactionDepth = 0;
        if (rolledBack) {
          std::string m = "The transaction could not be committed and was rolled back";
          db_->fail(DbError(1, kSource, m, 1, m));
        }
        db_->fail(r, "COMMIT");
      }
    } else {
      // The level that deferred the checks makes them now: a broken
      // relation fails this commit and leaves the level open to be rolled
      // back; the enclosing levels check per statement again.
      if (deferredLevel_ == db_->transactionDepth) db_->control("SET CONSTRAINTS ALL IMMEDIATE");
      db_->control("RELEASE " + savepoint(db_->transactionDepth - 1));
    }
    if (deferredLevel_ >= db_->transactionDepth) deferredLevel_ = 0;
    --db_->transactionDepth;
    db_->levelCommitted();
  }

  void rollback() override {
    if (!syncDepth()) noTransaction("roll back");
    if (db_->transactionDepth == 1) {
      db_->control("ROLLBACK");
    } else {
      std::string name = savepoint(db_->transactionDepth - 1);
      db_->control("ROLLBACK TO " + name + "; RELEASE " + name);
      if (deferredLevel_ == db_->transactionDepth) db_->control("SET CONSTRAINTS ALL IMMEDIATE");
    }
    if (deferredLevel_ >= db_->transactionDepth) deferredLevel_ = 0;
    --db_->transactionDepth;
    db_->levelRolledBack();
  }

  int transactionDepth() const override { return db_->transactionDepth; }

  void deferConstraintChecks() override {
    db_->checkBatch();
    if (db_->transactionDepth == 0) return;
    db_->control("SET CONSTRAINTS ALL DEFERRED");
    // Checks stay deferred from here until the level asking ends; an outer
    // level that already deferred them keeps them so until its own end.
    if (deferredLevel_ == 0 || deferredLevel_ > db_->transactionDepth) deferredLevel_ = db_->transactionDepth;
  }

  void beginBatchedWrites() override { db_->beginBatch(); }
  void endBatchedWrites() override { db_->endBatch(); }
  bool batchesWrites() const override { return true; }

  void readAhead(const std::vector<std::string>& statements) noexcept override {
    if (!db_->isOpen()) return;
    try {
      // Held rows go first, as before any read.
      db_->checkBatch();
      if (db_->batching()) db_->flushBatches();
    } catch (...) {
      return;  // the next statement reports the failure
    }
    db_->beginReadAhead(statements);
  }
  void endReadAhead() noexcept override { db_->endReadAhead(); }
  const Database& database() const { return *db_; }

  void lockKey(std::string_view key) override {
    db_->checkBatch();
    if (db_->transactionDepth > 0) db_->run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {std::string(key)});
  }

  const std::vector<DbError>& errors() const override { return db_->errors(); }
  void clearErrors() override { db_->errors().clear(); }

  bool isOpen() const override { return db_->isOpen(); }
  void close() override { db_->close(); }
  std::string description() const override { return db_->description(); }

 private:
  static std::string savepoint(int level) { return "kavrel_level_" + std::to_string(level); }

  // Runs a SELECT that the client sorts (see adaptSelect), or gives nullopt
  // for the caller to run the statement as the server sorts it: any other
  // statement, a term the client cannot order, or a text the changed
  // statement does not take (the server's own form then reports its error).
  std::optional<std::pair<Result, RowOrder>> runClientSorted(std::string_view sql) {
    ClientSortedSelect select;
    try {
      select = adaptSelect(sql);
    } catch (const DbError&) {
      return std::nullopt;  // adapt() records the refusal
    }
    if (select.terms.empty()) return std::nullopt;
    const std::vector<DbError> before = db_->errors();
    Result r;
    try {
      r = db_->run(select.sql, {}, sql);
    } catch (const DbError&) {
      db_->errors() = before;
      return std::nullopt;
    }
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::nullopt;
    return ordered(std::move(r), select.terms);
  }

  // The rows of a client-sorted SELECT in their order; nullopt when the
  // client cannot order them.
  static std::optional<std::pair<Result, RowOrder>> ordered(Result r, const std::vector<ClientSortTerm>& terms) {
    auto order = clientOrder(r.get(), terms);
    if (!order) return std::nullopt;
    RowOrder rows{PQnfields(r.get()) - static_cast<int>(terms.size()), std::move(*order)};
    return std::make_pair(std::move(r), std::move(rows));
  }

  // The rows read ahead for exactly this text, ready to be read; nullopt
  // when there are none (or the server must sort them): the caller runs
  // the statement itself.
  std::optional<std::pair<Result, RowOrder>> readAheadRows(std::string_view sql) {
    if (!db_->readingAhead()) return std::nullopt;
    auto got = db_->takeReadAhead(sql);
    if (!got) return std::nullopt;
    if (got->sortTerms == 0) return std::make_pair(std::move(got->result), RowOrder{});
    RowOrder rows{PQnfields(got->result.get()) - got->sortTerms, std::move(*got->order)};
    return std::make_pair(std::move(got->result), std::move(rows));
  }

  // A transaction the server ended (a lost connection) is forgotten.
  bool syncDepth() {
    if (db_->transactionDepth > 0 && PQtransactionStatus(db_->handle()) == PQTRANS_IDLE) {
      db_->transactionDepth = 0;
      deferredLevel_ = 0;
    }
    return db_->transactionDepth > 0;
  }

  [[noreturn]] void noTransaction(const char* what) {
    std::string m = std::string("cannot ") + what + " - no transaction is active";
    db_->fail(DbError(1, kSource, m, 1, m));
  }

  std::shared_ptr<Database> db_;
  // The transaction level whose checks are deferred (0: none).
  int deferredLevel_ = 0;
};

ConnHandle connect(const std::string& conninfo, const std::string& description) {
  ConnHandle c(PQconnectdb(conninfo.c_str()));
  if (!c || PQstatus(c.get()) != CONNECTION_OK) {
    std::string reason = c ? PQerrorMessage(c.get()) : "out of memory";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    std::string d = "Cannot open the database '" + description + "': " + reason;
    throw DbError(kErrCannotOpen, kSource, d, kErrCannotOpen, reason);
  }
  // Texts are UTF-8 whatever the server's or the environment's default.
  PQsetClientEncoding(c.get(), "UTF8");
  // Server notices ("does not exist, skipping") are not errors: not printed.
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  return c;
}

}  // namespace

bool isUri(std::string_view s) {
  std::string l = lowered(s.substr(0, 13));
  return l.rfind("postgresql://", 0) == 0 || l.rfind("postgres://", 0) == 0;
}

bool isProvider(std::string_view provider) {
  std::string l = lowered(provider);
  return l == "postgresql" || l == "postgres" || l == "pgsql" || l == "npgsql";
}

bool isKey(std::string_view k) {
  static const char* const kKeys[] = {"host",     "server",   "port",          "database",         "user",
                                      "username", "sslmode",  "ssl mode",      "connect timeout", "application name",
                                      "dbname",   "password", "timeout"};
  for (const char* key : kKeys) {
    if (k == key) return true;
  }
  return false;
}

std::string conninfoFromPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto quoted = [](const std::string& v) {
    std::string out = "'";
    for (char c : v) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  };
  std::string out;
  auto add = [&](const char* key, const std::string& value) {
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    out += quoted(value);
  };
  for (const auto& [key, value] : pairs) {
    if (key == "host" || key == "server" || key == "data source") add("host", value);
    else if (key == "port") add("port", value);
    else if (key == "database" || key == "initial catalog" || key == "dbname") add("dbname", value);
    else if (key == "user id" || key == "user" || key == "username") add("user", value);
    else if (key == "password") add("password", value);
    else if (key == "sslmode" || key == "ssl mode") add("sslmode", lowered(value));
    else if (key == "connect timeout" || key == "timeout") add("connect_timeout", value);
    else if (key == "application name") add("application_name", value);
  }
  return out;
}

std::string redact(std::string_view text) {
  std::string s(text);
  if (isUri(s)) {
    // postgresql://user:secret@host/... -> postgresql://user@host/...
    size_t scheme = s.find("://") + 3;
    size_t at = s.find('@', scheme);
    size_t slash = s.find('/', scheme);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      size_t colon = s.find(':', scheme);
      if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
  }
  // password=... in a query or in key/value pairs (either separator).
  std::string l = lowered(s);
  for (size_t p = l.find("password"); p != std::string::npos; p = l.find("password", p + 1)) {
    size_t eq = p + 8;
    while (eq < l.size() && l[eq] == ' ') ++eq;
    if (eq >= l.size() || l[eq] != '=') continue;
    size_t end = eq + 1;
    while (end < s.size() && s[end] != ';' && s[end] != '&' && s[end] != ' ') ++end;
    s.replace(eq + 1, end - eq - 1, "***");
    l = lowered(s);
  }
  return s;
}

ReadAheadCounts readAheadCounts(const Connection& conn) {
  const auto* pg = dynamic_cast<const PgConnection*>(&conn);
  if (!pg) return {};
  const auto& c = pg->database().aheadCounts();
  return {c.sent, c.used, c.dropped};
}

std::shared_ptr<Connection> openDatabase(const std::string& conninfo, const std::string& description) {
  auto db = std::make_shared<Database>(connect(conninfo, description), description);
  return std::make_shared<PgConnection>(std::move(db));
}

void removeSchema(const std::string& conninfo, const std::string& description, const std::vector<std::string>& tables) {
  ConnHandle c = connect(conninfo, description);
  std::string script = "BEGIN;\n";
  for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
    script += "DROP TABLE IF EXISTS " + quoteIdentifier(memory::foldName(*t)) + " CASCADE;\n";
  }
  script += "DROP COLLATION IF EXISTS kavrel_name;\nCOMMIT;\n";
  Result r(PQexec(c.get(), script.c_str()));
  if (!succeeded(r)) {
    std::string reason = PQresultErrorMessage(r.get());
    Result undo(PQexec(c.get(), "ROLLBACK"));
    std::string d = "Cannot remove the tables of '" + description + "': " + reason;
    throw DbError(1, kSource, d, 1, reason);
  }
}

std::string schemaFor(std::string_view legacySchema) { return schemaScript(legacySchema); }

void createDatabase(const std::string& conninfo, const std::string& description, std::string_view legacySchema,
                    std::string_view extra) {
  ConnHandle c = connect(conninfo, description);
  auto failWith = [&](int32_t number, const std::string& reason) {
    std::string d = "Cannot create the database '" + description + "': " + reason;
    throw DbError(number, kSource, d, number, reason);
  };
  Result tables(PQexec(c.get(),
                       "SELECT count(*) FROM pg_class k JOIN pg_namespace n ON n.oid = k.relnamespace "
                       "WHERE n.nspname = current_schema() AND k.relkind IN ('r', 'p', 'v', 'm', 'f')"));
  if (!succeeded(tables)) failWith(1, PQresultErrorMessage(tables.get()));
  if (std::atoll(PQgetvalue(tables.get(), 0, 0)) > 0) failWith(kErrDatabaseNotEmpty, "the database already holds tables");
  std::string script = "BEGIN;\n" + schemaScript(legacySchema);
  script.append(adaptSql(extra));
  script += ";\nCOMMIT;\n";
  Result r(PQexec(c.get(), script.c_str()));
  if (!succeeded(r)) {
    std::string reason = PQresultErrorMessage(r.get());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    Result undo(PQexec(c.get(), "ROLLBACK"));
    failWith(1, reason);
  }
}

}  // namespace kavrel::db::postgres

// What the line database connection shows of itself: its messages and its
// description never carry the password, whichever form the string has.
#include <gtest/gtest.h>

#include "line_server.h"
#include "linedb/pg_connection.h"

TEST(LineConnection, PasswordIsFoundInEveryFormOfTheString) {
  struct Case {
    const char* connectionString;
    const char* password;
  } cases[] = {
      {"host=linedb dbname=line3 user=tamsolt password='s3 cret'", "s3 cret"},
      {"postgresql://tamsolt:s3cret@linedb/line3", "s3cret"},
      {"postgresql://tamsolt:s3%20cret@linedb:5433/line3?sslmode=require", "s3 cret"},
      // libpq cannot read it: the userinfo part is still known as the password.
      {"postgresql://tamsolt:s3cr%zzt@linedb/line3", "s3cr%zzt"},
      {"postgresql://tamsolt@linedb/line3", ""},
      {"host=linedb dbname=line3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordIn(c.connectionString), c.password) << c.connectionString;
  }
  EXPECT_EQ(MaskPassword("bad token \"s3cr%zzt\" and s3cr%zzt", "s3cr%zzt"), "bad token \"***\" and ***");
  EXPECT_EQ(MaskPassword("nothing to hide", ""), "nothing to hide");
}

TEST(LineConnection, RefusalIsReportedWithoutThePassword) {
  const std::string host = LineServerHost();
  const char* strings[] = {
      "postgresql://postgres:s3cret@/no_such_db?host=",
      "postgresql://postgres:s3cr%zzt@/postgres?host=",
  };
  for (const char* start : strings) {
    PgConnection db(start + host);
    EXPECT_FALSE(db.Ok()) << start;
    EXPECT_FALSE(db.Error().empty()) << start;
    EXPECT_EQ(db.Error().find("s3cr"), std::string::npos) << db.Error();
    EXPECT_EQ(db.Describe().find("s3cr"), std::string::npos) << db.Describe();
  }
  PgConnection wrongDb("postgresql://postgres:s3cret@/no_such_db?host=" + host);
  EXPECT_NE(wrongDb.Error().find("database \"no_such_db\" does not exist"), std::string::npos)
      << wrongDb.Error();
  EXPECT_EQ(wrongDb.Describe(), "host=" + host + " db=no_such_db user=postgres");
}

TEST(LineConnection, TextIsSentAsValidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string given;
    std::string sent;
  } cases[] = {
      {"station-7 \xE7\xBA\xBF", "station-7 \xE7\xBA\xBF"},       // UTF-8 stays
      {"op\xB2\xE2", "op" + replacement + replacement},             // GB18030 bytes
      {std::string("a\0b", 3), "a" + replacement + "b"},            // a NUL
      {"\xE7\xBA", replacement + replacement},                     // cut short at the end
      {"\xC0\xAF \xED\xA0\x80", replacement + replacement + " " + replacement + replacement + replacement},
      {"\xF0\x9F\x98\x80\xF4\x90\x80\x80", "\xF0\x9F\x98\x80" + replacement + replacement + replacement + replacement},
  };
  for (const Case& c : cases) EXPECT_EQ(AsPgText(c.given), c.sent) << c.given;
}

TEST(LineConnection, SessionKeepsUtf8AndBoundedTimesWhateverTheStringSays) {
  const std::string url = LineUrl("postgres");
  struct Case {
    std::string added;
    std::string statementTimeout;
  } cases[] = {
      {"", "30s"},
      {" client_encoding=LATIN1 connect_timeout=60", "30s"},
      {" options='-c statement_timeout=5s'", "5s"},  // the line's own choice
  };
  for (const Case& c : cases) {
    PgConnection db(url + c.added);
    ASSERT_TRUE(db.Ok()) << db.Error();
    PgResult shown = db.Exec("SELECT current_setting('client_encoding'), current_setting('statement_timeout')");
    ASSERT_TRUE(shown) << db.Error();
    EXPECT_STREQ(PQgetvalue(shown.get(), 0, 0), "UTF8") << c.added;
    EXPECT_EQ(PQgetvalue(shown.get(), 0, 1), c.statementTimeout) << c.added;
    EXPECT_EQ(db.Option("connect_timeout"), kLineDbConnectSeconds) << c.added;
  }
}

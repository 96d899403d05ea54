// Captures what the library logs through g_log() with the default (null)
// domain, debug messages included, for as long as the object lives.
//
//   LogCapture log;
//   dendrel_load_file("missing.xml");
//   ASSERT_EQ(log.records().size(), 1u);
//   EXPECT_EQ(log.records()[0].level, G_LOG_LEVEL_DEBUG);
//
// Each record holds the message exactly as formatted, trailing line feed
// included, and the level without the fatal and recursion flags. Messages
// of other domains go on to their handlers as before. Not thread-safe: log
// from the thread that reads the records.
#ifndef DENDREL_TESTS_SUPPORT_LOG_CAPTURE_H
#define DENDREL_TESTS_SUPPORT_LOG_CAPTURE_H

#include <glib.h>

#include <ostream>
#include <string>
#include <vector>

struct LogRecord {
  GLogLevelFlags level;
  std::string message;

  bool operator==(const LogRecord &other) const {
    return level == other.level && message == other.message;
  }
};

class LogCapture {
 public:
  LogCapture() {
    // A handler set for a domain takes every level given here, whatever
    // G_MESSAGES_DEBUG says; g_log() with a null domain reaches it.
    auto levels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    handler_id_ = g_log_set_handler(nullptr, levels, &LogCapture::record, this);
  }
  ~LogCapture() { g_log_remove_handler(nullptr, handler_id_); }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  const std::vector<LogRecord> &records() const { return records_; }
  void clear() { records_.clear(); }

 private:
  static void record(const gchar * /*domain*/, GLogLevelFlags level, const gchar *message,
                     gpointer self) {
    auto levels = static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK);
    static_cast<LogCapture *>(self)->records_.push_back({levels, message ? message : ""});
  }

  guint handler_id_;
  std::vector<LogRecord> records_;
};

// Lets GoogleTest print a record in a failure message.
inline void PrintTo(const LogRecord &record, std::ostream *out) {
  gchar *escaped = g_strescape(record.message.c_str(), nullptr);
  *out << "{level " << static_cast<int>(record.level) << ", \"" << escaped << "\"}";
  g_free(escaped);
}

#endif

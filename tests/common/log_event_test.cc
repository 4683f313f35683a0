#include "common/log_event.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

struct Entry {
  std::string source;
  int type;
  std::string text;
};

std::vector<Entry>& Received() {
  static std::vector<Entry> entries;
  return entries;
}

void Record(std::string_view source, int type, std::string_view text) {
  Received().push_back({std::string(source), type, std::string(text)});
}

// Entries reach the installed sink with the event source and hidden secrets;
// with no sink they go nowhere.
TEST(LogEventTest, EntriesGoToTheInstalledSink) {
  Received().clear();
  SetEventSource("VORN_TV3");
  SetEventSink(nullptr);
  LogEvent("before any sink", kEventInformation);
  EXPECT_TRUE(Received().empty());

  SetEventSink(&Record);
  LogEvent("Openning http://u:p@h/live.ts", kEventInformation);
  LogEvent("Error on create file : /rec/00001.ts", kEventError);
  SetEventSink(nullptr);
  LogEvent("after the sink was removed", kEventError);

  ASSERT_EQ(Received().size(), 2u);
  EXPECT_EQ(Received()[0].source, "VORN_TV3");
  EXPECT_EQ(Received()[0].type, kEventInformation);
  EXPECT_EQ(Received()[0].text, "Openning http://u:***@h/live.ts");
  EXPECT_EQ(Received()[1].type, kEventError);
  EXPECT_EQ(Received()[1].text, "Error on create file : /rec/00001.ts");
}

}  // namespace
}  // namespace vorn

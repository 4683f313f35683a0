#include "common/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(RedactSecretsTest, HidesPasswordsAndSecretQueryValues) {
  struct Case {
    const char* text;
    const char* expected;
  };
  static const Case kCases[] = {
      // The password of a user-info; the user name and the rest stay.
      {"Openning rtsp://alice:SECRET@127.0.0.1:554/x", "Openning rtsp://alice:***@127.0.0.1:554/x"},
      {"rtsp://alice:SECRET@cam", "rtsp://alice:***@cam"},
      {"http://u:p@h?x=1", "http://u:***@h?x=1"},
      {"http://u:p@h#frag", "http://u:***@h#frag"},
      // An "@" inside the password: the user-info ends at the last "@".
      {"rtsp://bob:p@ss@w0rd@10.0.0.1/live", "rtsp://bob:***@10.0.0.1/live"},
      // A ":" inside the password: the user name ends at the first ":".
      {"rtmp://bob:a:b:c@h/app", "rtmp://bob:***@h/app"},
      // No password, an empty one, no user-info: nothing to hide.
      {"rtsp://alice@cam/x", "rtsp://alice@cam/x"},
      {"rtsp://alice:@cam/x", "rtsp://alice:@cam/x"},
      {"rtsp://cam:554/x", "rtsp://cam:554/x"},
      // An "@" in the path is not a user-info.
      {"http://h:80/a@b", "http://h:80/a@b"},
      // Secret query keys, in any letter case; other keys stay.
      {"http://h/l.m3u8?token=abc&x=1", "http://h/l.m3u8?token=***&x=1"},
      {"http://h/?user=me&Password=abc", "http://h/?user=me&Password=***"},
      {"http://h/?PASSWD=a&pass=b&pwd=c", "http://h/?PASSWD=***&pass=***&pwd=***"},
      {"http://h/?key=a&Secret=b&AUTH=c#f", "http://h/?key=***&Secret=***&AUTH=***#f"},
      {"http://h/?apikey=a&tokens=b&passage=c", "http://h/?apikey=a&tokens=b&passage=c"},
      {"http://h/?token=", "http://h/?token="},
      // Both kinds in one URL.
      {"https://u:pw@h/a?auth=z", "https://u:***@h/a?auth=***"},
      // A URL inside an FFmpeg error text, quoted or not, and several URLs.
      {"Cannot open input rtsp://a:S3@h:1/x: Connection refused",
       "Cannot open input rtsp://a:***@h:1/x: Connection refused"},
      {"Error opening input rtsp://a/x?token=T:1: Connection refused",
       "Error opening input rtsp://a/x?token=***: Connection refused"},
      {"http://h/?token=a:b", "http://h/?token=***"},
      {"Unable to open key file 'https://k/key?token=t1'",
       "Unable to open key file 'https://k/key?token=***'"},
      {"from udp://a:b@h to http://c:d@i/?key=e f",
       "from udp://a:***@h to http://c:***@i/?key=*** f"},
      // A URL without a path, followed by more text on the line.
      {"rtsp://a:S3@h: Connection refused", "rtsp://a:***@h: Connection refused"},
      // Each line is its own text: a user-info never spans a line break.
      {"rtsp://a:b\r\nc@d", "rtsp://a:b\r\nc@d"},
      // Texts without URLs are left as they are.
      {"Encoder terminated!\r\n", "Encoder terminated!\r\n"},
      {"/rec/2024-05-01/TV1/00001.ts created.", "/rec/2024-05-01/TV1/00001.ts created."},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactSecrets(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vorn

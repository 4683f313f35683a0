/*
 * Exercises TALMailSlot end to end over real mailslots: sending, receiving, name rules, activation
 * and the polling thread's life. The fixture gives each test its own mailslot folder and event log
 * and binds the main loop to the test thread. The polling thread hands each message to that loop,
 * so a test sees a delivery only after pumping it with PumpUntil or PumpFor. Receiver builds an
 * active endpoint whose handler appends to deliveries_. Bytes on the wire are checked through a
 * transport the test opens itself, or written with SendRaw to act as a foreign peer.
 */
#include "ipc/al_mail_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text_encoding.h"
#include "ipc/message_lines.h"
#include "mailslot_test_support.h"
#include "platform/mailslot_transport.h"
#include "platform/main_loop.h"
#include "support/test_host.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One call of the new-message handler as the test saw it; on_main_thread records what MainLoop
// reported at that moment.
struct Delivery {
  std::string computer;
  std::string user_name;
  std::string text;
  bool on_main_thread;
};

class TALMailSlotTest : public testing_support::MailslotFixture {
 protected:
  // A receiving endpoint that records what its handler gets.
  std::unique_ptr<TALMailSlot> Receiver(const std::string& name, int32_t interval = 20) {
    auto slot = std::make_unique<TALMailSlot>();
    slot->SetMailBox(name);
    slot->SetCheckInterval(interval);
    slot->SetOnNewMessage([this](TALMailSlot*, const std::string& computer,
                                 const std::string& user_name, const std::string& text) {
      deliveries_.push_back(
          {computer, user_name, text, platform::MainLoop::Instance().IsMainThread()});
    });
    // Activation comes after the handler is set, because a message read while no handler is set is
    // dropped.
    slot->SetActive(true);
    return slot;
  }

  bool WaitForDeliveries(size_t count) {
    // Deliveries appear only while the main loop is pumped, so waiting must poll it rather than
    // sleep; this returns false after PumpUntil's ten-second default.
    return PumpUntil([&] { return deliveries_.size() >= count; });
  }

  // The raw bytes that arrive at a mailslot owned by the test itself.
  std::string ReceiveRaw(std::unique_ptr<platform::MailslotTransport>& slot) {
    uint32_t size = 0;
    uint32_t count = 0;
    // Query gives the size of the next message and how many are waiting; each send here must have
    // produced exactly one message, which is then read whole.
    EXPECT_TRUE(slot->Query(&size, &count));
    EXPECT_EQ(count, 1u);
    return slot->Read(size);
  }

  // Reads the whole file that VORN_EVENTLOG_FILE points at; if nothing was ever written there, the
  // result is an empty string.
  std::string EventLog() const {
    std::ifstream in(event_log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<Delivery> deliveries_;
};

using test_support::ThreadCount;

TEST_F(TALMailSlotTest, StartsInactiveWithDefaultsAndSystemNames) {
  TALMailSlot slot;
  EXPECT_EQ(slot.MailBox(), "MailBox");
  EXPECT_FALSE(slot.Active());
  EXPECT_EQ(slot.CheckInterval(), 1000);
  EXPECT_EQ(slot.ThreadPriority(), TThreadPriority::tpNormal);
  EXPECT_FALSE(slot.OnNewMessage());

  // Computer and UserName come from the system rather than from settings, so they are compared
  // with the host's own names.
  EXPECT_EQ(slot.Computer(), test_support::HostName());
  EXPECT_EQ(slot.UserName(), test_support::AccountName());
  EXPECT_FALSE(MailslotExists("MailBox"));  // no own mailslot while inactive
#ifndef _WIN32
  // Elsewhere mailslots are socket files in dir_, and an inactive endpoint must not even create
  // that folder.
  EXPECT_FALSE(fs::exists(dir_));  // nor its folder
#endif
}

TEST_F(TALMailSlotTest, SendsTheExactWireBytes) {
  // The test owns this mailslot so it can read the sender's bytes directly rather than through a
  // TALMailSlot receiver.
  auto created = platform::MailslotTransport::Create(Slot("Quorvane"));
  ASSERT_TRUE(created.ok()) << created.status().ToString();
  auto raw = std::move(created).value();
  TALMailSlot sender;
  struct Case {
    const char* text;
    std::vector<std::string> text_lines;
  };
  const Case cases[] = {
      {"CH1:Started\r\n", {"CH1:Started"}},
      {"first\r\nsecond", {"first", "second"}},
      {"", {}},
      {"a\rb\nc", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sender.SendMessage(".", "Quorvane", c.text);
    // The wire form is the word Message, the user and the computer, then each text line, every one
    // ended by CR LF and sent as UTF-16LE. So "first\r\nsecond" gains a final break, an empty text
    // adds nothing after the three header lines, and each lone CR or LF in "a\rb\nc" becomes a
    // break.
    std::string expected = "Message\r\n" + sender.UserName() + "\r\n" + sender.Computer() + "\r\n";
    for (const std::string& line : c.text_lines) expected += line + "\r\n";
    EXPECT_EQ(ReceiveRaw(raw), Utf8ToUtf16Le(expected));
  }
  // A NUL ends the text: three header lines and "x".
  sender.SendMessage(".", "Quorvane", std::string("x\0y\r\nz", 6));
  // Decoding and splitting keeps the check independent of the byte layout: everything after the x,
  // including y and z, is gone.
  const std::vector<std::string> lines = SplitMessageLines(Utf16LeToUtf8(ReceiveRaw(raw)));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Message", sender.UserName(), sender.Computer(), "x"}));
}

TEST_F(TALMailSlotTest, SendWithoutListenerOrTransportIsSilent) {
  TALMailSlot sender;
  // Nobody listens yet, so this send finds no mailslot; it must neither throw nor create a file.
  sender.SendMessage(".", "Quorvane", "CH1:Started\r\n");
  // A listener under that name on this machine must not hear other
  // computers or a broadcast: they have no transport here.
  auto created = platform::MailslotTransport::Create(Slot("Quorvane"));
  ASSERT_TRUE(created.ok()) << created.status().ToString();
  auto raw = std::move(created).value();
  sender.SendMessage("PC7", "Quorvane", "x");
  sender.Broadcast("Quorvane", "x");
  sender.SendMessage(".", "bad/name", "x");
  uint32_t size = 0;
  uint32_t count = 0;
  ASSERT_TRUE(raw->Query(&size, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(MailslotExists("bad/name"));
#ifndef _WIN32
  // The only entry is the test's own listener: no send created a file for Quorvane or for
  // bad/name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
#endif
}

TEST_F(TALMailSlotTest, RoundTripDeliversFirstTextLineOnMainThread) {
  auto receiver = Receiver("Rx");
  ASSERT_TRUE(receiver->Active());
  TALMailSlot sender;
  sender.SendMessage(".", "Rx", "CH1:Bitrate 1200\r\nsecond line\r\n");
  sender.SendMessage(".", "Rx", "\xd8\xb4\xd8\xa8\xda\xa9\xd9\x87 \xdb\xb1");
  ASSERT_TRUE(WaitForDeliveries(2));
  EXPECT_EQ(deliveries_[0].computer, sender.Computer());
  EXPECT_EQ(deliveries_[0].user_name, sender.UserName());
  // Only the first text line reaches the handler, so "second line" is dropped.
  EXPECT_EQ(deliveries_[0].text, "CH1:Bitrate 1200");
  EXPECT_TRUE(deliveries_[0].on_main_thread);
  // Non-ASCII UTF-8 text comes back unchanged after its UTF-16LE trip over the wire.
  EXPECT_EQ(deliveries_[1].text, "\xd8\xb4\xd8\xa8\xda\xa9\xd9\x87 \xdb\xb1");
}

TEST_F(TALMailSlotTest, LargeMessageArrivesWhole) {
  if (test_support::UnderWine()) {
    GTEST_SKIP() << "Wine 8 cuts a mailslot message at 64 KiB and refuses to write one of "
                    "about 200 KiB or more (Windows takes any size locally)";
  }
  auto receiver = Receiver("Rx");
  TALMailSlot sender;
  const std::string text(300000, 'v');  // 600 kB on the wire
  sender.SendMessage(".", "Rx", text);
  ASSERT_TRUE(WaitForDeliveries(1));
  // The whole text arrives as one delivery rather than in pieces.
  EXPECT_EQ(deliveries_[0].text, text);
}

// Peers of other makes may send anything; each message is consumed, and
// only well-formed ones reach the handler.
TEST_F(TALMailSlotTest, ReadsForeignMessagesAsTheFormatSays) {
  struct Case {
    std::string wire;  // UTF-16LE unless raw
    bool delivered;
    Delivery expected;
  };
  const auto u16 = [](const std::string& s) { return Utf8ToUtf16Le(s); };
  // The cases show the rules. The first line must be exactly Message, letter case included. A lone
  // CR or LF also breaks lines. Missing computer or text lines give empty strings. A NUL ends the
  // text. A stray trailing byte after the UTF-16 text is ignored. An empty message is consumed
  // without any delivery.
  const Case cases[] = {
      {u16("Message\r\nU\r\nC\r\nT1\r\nT2\r\n"), true, {"C", "U", "T1", true}},
      {u16("Message\nU\rC\r\nT"), true, {"C", "U", "T", true}},
      {u16("Message\r\nU\r\nC\r\n"), true, {"C", "U", "", true}},
      {u16("Message\r\nU\r\n"), true, {"", "U", "", true}},
      {u16(std::string("Message\r\nU\r\nC\r\nA\0B\r\n", 20)), true, {"C", "U", "A", true}},
      {u16("Message\r\nU\r\nC\r\nodd") + "!", true, {"C", "U", "odd", true}},
      {u16("message\r\nU\r\nC\r\nT\r\n"), false, {}},
      {u16("Hello\r\nU\r\nC\r\nT\r\n"), false, {}},
      {"", false, {}},
  };
  auto receiver = Receiver("Rx");
  // Each case is followed by this well-formed sentinel; once its text "end" is seen, the case's
  // message was read before it, so a rejected case cannot be mistaken for one still pending.
  const std::string sentinel = u16("Message\r\nS\r\nS\r\nend\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.wire));
    // Cleared for each case so the count below covers only this case and its sentinel.
    deliveries_.clear();
    ASSERT_TRUE(SendRaw("Rx", c.wire));
    ASSERT_TRUE(SendRaw("Rx", sentinel));
    ASSERT_TRUE(
        PumpUntil([&] { return !deliveries_.empty() && deliveries_.back().text == "end"; }));
    ASSERT_EQ(deliveries_.size(), c.delivered ? 2u : 1u);
    if (c.delivered) {
      EXPECT_EQ(deliveries_[0].computer, c.expected.computer);
      EXPECT_EQ(deliveries_[0].user_name, c.expected.user_name);
      EXPECT_EQ(deliveries_[0].text, c.expected.text);
    }
  }
}

TEST_F(TALMailSlotTest, MessagesWithoutHandlerAreConsumed) {
  auto receiver = Receiver("Rx");
  auto handler = receiver->OnNewMessage();
  // Messages read while no handler is set are dropped rather than kept for later.
  receiver->SetOnNewMessage(nullptr);
  TALMailSlot sender;
  for (int i = 0; i < 3; ++i) sender.SendMessage(".", "Rx", "lost");
  PumpFor(milliseconds(300));
  receiver->SetOnNewMessage(handler);
  sender.SendMessage(".", "Rx", "kept");
  ASSERT_TRUE(WaitForDeliveries(1));
  // Extra pumping gives any held-back "lost" message time to appear, so a count of one shows all
  // three were discarded.
  PumpFor(milliseconds(100));
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(deliveries_[0].text, "kept");
}

TEST_F(TALMailSlotTest, MailBoxLongerThanEightCharactersIsRefused) {
  TALMailSlot slot;
  // Eight characters is the limit, and it is accepted without any log entry.
  slot.SetMailBox("12345678");
  EXPECT_EQ(slot.MailBox(), "12345678");
  EXPECT_EQ(EventLog(), "");

  ::testing::internal::CaptureStderr();
  slot.SetMailBox("123456789");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A refused name leaves the previous one in place. The warning goes both to stderr and to the
  // event log as an entry with type 1.
  EXPECT_EQ(slot.MailBox(), "12345678");
  const std::string warning = "MailBox name cannot be greater than 8 characters long.";
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  const std::string log = EventLog();
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_NE(log.find("\"type\":1"), std::string::npos) << log;

  // Characters, not bytes: eight Persian letters are two bytes each.
  const std::string persian8 = "\xd8\xa7\xd8\xa8\xd8\xaa\xd8\xab\xd8\xac\xd8\xad\xd8\xae\xd8\xaf";
  // The limit counts characters, not bytes: these 16 bytes are eight characters and pass.
  slot.SetMailBox(persian8);
  EXPECT_EQ(slot.MailBox(), persian8);
}

TEST_F(TALMailSlotTest, ActiveTwiceMakesOneMailslotAndOneThread) {
  const int before = ThreadCount();
  TALMailSlot slot;
  slot.SetMailBox("Rx");
  slot.SetCheckInterval(20);
  slot.SetActive(true);
  ASSERT_TRUE(slot.Active());
  // Activation starts one polling thread, and a second SetActive(true) must not start another.
  EXPECT_EQ(ThreadCount(), before + 1);
  slot.SetActive(true);
  EXPECT_TRUE(slot.Active());
  EXPECT_EQ(ThreadCount(), before + 1);
  EXPECT_TRUE(MailslotExists("Rx"));

  // Deactivation ends that thread and removes the mailslot, and repeating it changes nothing.
  slot.SetActive(false);
  EXPECT_FALSE(slot.Active());
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_FALSE(MailslotExists("Rx"));
  slot.SetActive(false);
  EXPECT_FALSE(slot.Active());
}

TEST_F(TALMailSlotTest, SecondEndpointWithTheSameNameStaysInactive) {
  auto first = Receiver("Same");
  ASSERT_TRUE(first->Active());
  // The name is already owned, so the second endpoint stays inactive instead of sharing or
  // replacing it, and the message below reaches the owner.
  auto second = Receiver("Same");
  EXPECT_FALSE(second->Active());

  TALMailSlot sender;
  sender.SendMessage(".", "Same", "to the owner");
  ASSERT_TRUE(WaitForDeliveries(1));

  first->SetActive(false);
  // Once the owner lets go, the name is free and the second endpoint can activate.
  second->SetActive(true);
  EXPECT_TRUE(second->Active());
}

TEST_F(TALMailSlotTest, RenameWhileActiveMovesTheMailslot) {
  auto receiver = Receiver("Old");
  ASSERT_TRUE(MailslotExists("Old"));
  // Renaming while active closes the old mailslot and opens the new one, with no SetActive call in
  // between.
  receiver->SetMailBox("New");
  EXPECT_TRUE(receiver->Active());
  EXPECT_FALSE(MailslotExists("Old"));
  EXPECT_TRUE(MailslotExists("New"));
  TALMailSlot sender;
  sender.SendMessage(".", "New", "moved");
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_EQ(deliveries_[0].text, "moved");

  // Renamed onto a name someone else owns: receiving goes off.
  auto other = Receiver("Taken");
  // The new name is stored even though opening it failed and receiving went off.
  receiver->SetMailBox("Taken");
  EXPECT_FALSE(receiver->Active());
  EXPECT_EQ(receiver->MailBox(), "Taken");
}

TEST_F(TALMailSlotTest, DestroyingAnActiveEndpointRemovesItsMailslot) {
  auto receiver = Receiver("Rx");
  ASSERT_TRUE(MailslotExists("Rx"));
  // The destructor must remove the mailslot just as SetActive(false) does.
  receiver.reset();
  EXPECT_FALSE(MailslotExists("Rx"));
}

TEST_F(TALMailSlotTest, StopServesADeliveryAlreadyHandedOver) {
  auto receiver = Receiver("Rx");
  TALMailSlot sender;
  sender.SendMessage(".", "Rx", "in flight");
  // Without pumping, the polling thread finds the message and waits for
  // the main thread.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(deliveries_.empty());
  // Stopping runs the waiting handover on this thread before it returns, so the message is
  // delivered even though nothing pumped the loop.
  receiver->SetActive(false);
  ASSERT_EQ(deliveries_.size(), 1u);
  EXPECT_EQ(deliveries_[0].text, "in flight");
}

TEST_F(TALMailSlotTest, StopIsPromptWithLongIntervals) {
  auto receiver = Receiver("Rx", 60000);
  std::this_thread::sleep_for(milliseconds(100));  // the thread is asleep now
  const auto start = std::chrono::steady_clock::now();
  // With a 60 s interval the sleeping thread must be woken rather than waited for; 800 ms leaves
  // room for a slow machine.
  receiver->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(800));
}

TEST_F(TALMailSlotTest, HandlerMaySwitchReceivingOff) {
  auto receiver = Receiver("Rx");
  receiver->SetOnNewMessage(
      [this](TALMailSlot* sender, const std::string&, const std::string&, const std::string& text) {
        deliveries_.push_back({"", "", text, true});
        // SetActive(false) is called from within the delivery itself, and it still returns and
        // removes the mailslot at once.
        sender->SetActive(false);
      });
  TALMailSlot sender;
  sender.SendMessage(".", "Rx", "stop");
  ASSERT_TRUE(WaitForDeliveries(1));
  EXPECT_FALSE(receiver->Active());
  EXPECT_FALSE(MailslotExists("Rx"));
  PumpFor(milliseconds(100));  // the ended thread is collected
  // Reactivation works after the thread ended from inside its own delivery.
  receiver->SetActive(true);
  EXPECT_TRUE(receiver->Active());
}

// The drain schedule is tested on a virtual clock; these check the real
// thread against it loosely.
TEST_F(TALMailSlotTest, WholeSecondIntervalsDrainOnTheSecond) {
  const auto start = std::chrono::steady_clock::now();
  auto receiver = Receiver("Rx", 1500);  // drained at 0 s, then every 2 s
  std::this_thread::sleep_for(milliseconds(300));
  TALMailSlot sender;
  sender.SendMessage(".", "Rx", "late");
  ASSERT_TRUE(WaitForDeliveries(1));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Sent at about 300 ms, after the first drain at 0 s, the message waits for the drain at 2 s;
  // the bounds of 1.5 s and 4 s allow for scheduling slack.
  EXPECT_GE(elapsed, milliseconds(1500));
  EXPECT_LT(elapsed, milliseconds(4000));
}

TEST_F(TALMailSlotTest, ShortIntervalsDrainEachInterval) {
  auto receiver = Receiver("Rx", 200);
  std::this_thread::sleep_for(milliseconds(300));
  TALMailSlot sender;
  const auto sent = std::chrono::steady_clock::now();
  sender.SendMessage(".", "Rx", "soon");
  ASSERT_TRUE(WaitForDeliveries(1));
  // At a 200 ms interval a message sent between drains waits about one interval, so 1 s is a loose
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(1000));
}

}  // namespace
}  // namespace vorn

/*
 * Sends the same calls to a bare recording sink and to one behind the proxy, then compares what
 * the two recorded: order, values, thread and text addresses. The other tests take one rule each:
 * cancel queries, null texts, the notification mask, a null target and ownership. Where a sink is
 * used, it is declared before the proxy that points at it and so outlives it.
 */
#include "jobs/progress_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/host_text.h"
#include "support/recording_sink.h"

namespace reelpost::jobs {
namespace {

using testing::HostText;
using testing::RecordingSink;
using testing::SinkCall;

// Calls every forwarded slot once, in slot order, with `text`.
void CallEverySlot(BackgroundUploadProgress& sink, const ReelpostChar* text) {
  sink.OnResolvingName(text);
  sink.OnNameResolved(text);
  sink.OnConnectingToServer(text);
  sink.OnConnectedToServer(text);
  sink.OnSendingRequest();
  sink.OnRequestSent(31);
  sink.OnReceivingResponse();
  sink.OnResponseReceived(41);
  sink.OnClosingConnection();
  sink.OnConnectionClosed();
  sink.OnFileStart(text);
  // Seven different values, so that two arguments swapped on the way through would show up when
  // the progress records are compared.
  sink.OnFileProgress(text, 1, 2, 3, 4, 5, 6, 7);
  sink.OnFileComplete(text, -9);
  sink.OnReservedText(text, text);
  sink.OnReservedSignal();
  sink.OnBackgroundUploadComplete(-10);
}

TEST(ProgressProxyTest, ForwardsEveryCallInOrderWithCopiedTexts) {
  RecordingSink direct;
  RecordingSink behind_proxy;
  CUploadProgressProxyWindow proxy(&behind_proxy);
  // One buffer for both runs, so an address the proxy passed on uncopied shows.
  const testing::HostString text = testing::ToHost(u"/videos/caf\u00e9.mp4");
  CallEverySlot(direct, text.c_str());
  CallEverySlot(proxy, text.c_str());

  const auto expected = direct.Events();
  const auto forwarded = behind_proxy.Events();
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(forwarded.size(), expected.size());
  for (std::size_t i = 0; i < forwarded.size(); ++i) {
    SCOPED_TRACE(std::string(testing::SinkCallName(expected[i].call)));
    EXPECT_EQ(forwarded[i].call, expected[i].call);
    EXPECT_EQ(forwarded[i].text, expected[i].text);
    EXPECT_EQ(forwarded[i].second_text, expected[i].second_text);
    EXPECT_EQ(forwarded[i].count, expected[i].count);
    EXPECT_EQ(forwarded[i].progress, expected[i].progress);
    EXPECT_EQ(forwarded[i].result, expected[i].result);
    EXPECT_EQ(forwarded[i].thread, expected[i].thread);
    // A call that recorded no address has nothing to compare. For the others, equal text at a
    // different address proves a copy: the shared buffer is still alive, so a copy cannot land on
    // its address.
    if (expected[i].text_address != nullptr) {
      EXPECT_NE(forwarded[i].text_address, expected[i].text_address);
    }
    if (expected[i].second_text_address != nullptr) {
      EXPECT_NE(forwarded[i].second_text_address, expected[i].second_text_address);
    }
  }
}

TEST(ProgressProxyTest, IsCancelledIsTheTargetsAnswer) {
  RecordingSink sink(/*cancel_at_query=*/3);
  CUploadProgressProxyWindow proxy(&sink);
  // With cancel_at_query at 3 the sink answers false, false, true. The count of 3 shows that each
  // question went through to the target and that no answer was remembered or made up by the proxy.
  EXPECT_FALSE(proxy.IsCancelled());
  EXPECT_FALSE(proxy.IsCancelled());
  EXPECT_TRUE(proxy.IsCancelled());
  EXPECT_EQ(sink.CountOf(SinkCall::kIsCancelled), 3u);
}

TEST(ProgressProxyTest, NullTextsArriveEmptyAndReservedTextKeepsAnEmptySecond) {
  RecordingSink sink;
  CUploadProgressProxyWindow proxy(&sink);
  proxy.OnResolvingName(nullptr);
  proxy.OnReservedText(HostText(u"first"), HostText(u""));
  proxy.OnReservedText(nullptr, nullptr);
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 3u);
  // The null passed in must reach the sink as a real, empty string, so the address is checked as
  // well as the text.
  EXPECT_NE(events[0].text_address, nullptr);
  EXPECT_EQ(events[0].text, u"");
  EXPECT_EQ(events[1].call, SinkCall::kReservedText);
  EXPECT_EQ(events[1].text, u"first");
  EXPECT_EQ(events[1].second_text, u"");
  EXPECT_NE(events[2].second_text_address, nullptr);
}

TEST(ProgressProxyTest, MaskBitsGateOnlyTheRequestNotifications) {
  RecordingSink sink;
  CUploadProgressProxyWindow proxy(&sink, /*notification_mask=*/0);
  CallEverySlot(proxy, HostText(u"x"));
  EXPECT_EQ(sink.CountOf(SinkCall::kSendingRequest), 0u);
  EXPECT_EQ(sink.CountOf(SinkCall::kRequestSent), 0u);
  // CallEverySlot makes 16 calls. With the mask at 0, OnSendingRequest and OnRequestSent are held
  // back and the other 14 still arrive.
  EXPECT_EQ(sink.Events().size(), 14u);
}

TEST(ProgressProxyTest, NullTargetIsSkippedByTheCommandsThatTestForIt) {
  // There is nothing to assert: the test passes if none of these three calls follows the null
  // target. It makes no promise about the other slots.
  CUploadProgressProxyWindow proxy(nullptr);
  proxy.OnFileProgress(HostText(u"p"), 1, 2, 3, 4, 5, 6, 7);
  proxy.OnFileComplete(HostText(u"p"), 0);
  proxy.OnBackgroundUploadComplete(0);
}

TEST(ProgressProxyTest, TheEngineOwnsTheProxyAndItsDestructionCallsNoSink) {
  RecordingSink sink;
  {
    // The inner scope destroys the uploader, and the proxy it took over, while the sink is still
    // there to record a call made during destruction.
    upload::GDataUploader uploader;
    uploader.AttachProgressProxy(std::make_unique<CUploadProgressProxyWindow>(&sink));
  }
  EXPECT_TRUE(sink.Events().empty());
}

}  // namespace
}  // namespace reelpost::jobs

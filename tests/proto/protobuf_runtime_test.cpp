#include "proto/protobuf_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "proto/zelk_protocol.pb.h"

namespace zelk::tui {
namespace {

// Parses and serializes a string field holding invalid UTF-8: both make the runtime
// report an error line unless its logging is silenced.
void TouchInvalidUtf8() {
  protocol::v1::Envelope envelope;
  envelope.mutable_message_send()->set_text("\xff");
  const std::string bytes = envelope.SerializeAsString();
  protocol::v1::Envelope parsed;
  if (parsed.ParseFromString(bytes)) {
    std::exit(3);  // the parse must fail; a different status shows it did not
  }
}

// Each check runs in a freshly started copy of the test program, so the logging state of
// one test cannot leak into another.
class ProtobufLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProtobufLoggingTest, RuntimeReportsInvalidUtf8OnStandardErrorByDefault) {
  EXPECT_EXIT(
      {
        TouchInvalidUtf8();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("libprotobuf ERROR"));
}

TEST_F(ProtobufLoggingTest, SilencedRuntimeWritesNothingEvenWhenCalledAgain) {
  EXPECT_EXIT(
      {
        SilenceProtobufLogging();
        SilenceProtobufLogging();
        TouchInvalidUtf8();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zelk::tui

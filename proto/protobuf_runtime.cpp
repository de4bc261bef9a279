#include "proto/protobuf_runtime.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>

namespace zelk::tui {

void SilenceProtobufLogging() {
  // The handler is a plain global inside the runtime: setting it only once keeps later
  // callers (the session worker) from writing it while another thread may be reading it.
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(nullptr); });
}

}  // namespace zelk::tui

// The endpoint the parser makes of a test service's origin; a refused origin fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "service/service_endpoint.h"

namespace zelk::tui {

inline ServiceEndpoint EndpointOf(const std::string& origin) {
  ServiceEndpoint endpoint;
  std::string error;
  EXPECT_TRUE(ParseServiceEndpoint(origin, endpoint, error)) << error;
  return endpoint;
}

}  // namespace zelk::tui

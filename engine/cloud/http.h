// The cloud client's names for the engine's HTTP client (http/client.h).
#pragma once

#include "http/client.h"

namespace platterly::cloud {

using HTTPClient = http::Client;
using HTTPRequest = http::Request;
using HTTPResponse = http::Response;

}  // namespace platterly::cloud

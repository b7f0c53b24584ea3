#include "service/hub/api/start_params.hpp"

namespace corvane::api {

// Placeholder until the body reader lands.
boost::asio::awaitable<std::variant<hub::StartParams, Refusal>> decode_start_params(
    http::Request& /*request*/) {
  co_return Refusal{BodyDecodeFailed{"EOF while parsing a value at line 1 column 0"}};
}

}  // namespace corvane::api

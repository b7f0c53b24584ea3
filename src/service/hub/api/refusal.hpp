#pragma once

#include <memory>
#include <string>
#include <variant>

#include "service/hub/http/request.hpp"

namespace corvane::api {

/// A route's path test failed.
struct NotFound {};
/// A route's method test failed (405).
struct MethodNotAllowed {};
/// The start body's content type was refused (415).
struct UnsupportedMediaType {};
/// The start body could not be read (400); `text` is the transport error.
struct BodyReadFailed {
  std::string text;
};
/// The start body could not be decoded (400); `message` is the decode message.
struct BodyDecodeFailed {
  std::string message;
};

struct Refusal;

/// Two refusals, neither of them NotFound; built only by combine_refusals.
struct RefusalPair {
  std::unique_ptr<Refusal> later;
  std::unique_ptr<Refusal> earlier;
};

/// What a route yields when it does not accept a request.
struct Refusal {
  using Kind = std::variant<NotFound, MethodNotAllowed, UnsupportedMediaType, BodyReadFailed,
                            BodyDecodeFailed, RefusalPair>;
  Kind kind;
};

/// Combines the refusal of the route just tried (`later`) with the
/// combination of the routes before it (`earlier`).
Refusal combine_refusals(Refusal later, Refusal earlier);

/// The NotFound or single refusal that speaks for `refusal`: a 405 yields to
/// any other, otherwise the higher status wins and ties go to the later route.
const Refusal& preferred_refusal(const Refusal& refusal);

unsigned refusal_status(const Refusal& refusal);

/// The error reply for a request that every route refused.
http::Reply refusal_reply(const Refusal& refusal);

}  // namespace corvane::api

#include "service/hub/api/refusal.hpp"

#include <utility>

#include "service/hub/api/routes.hpp"

namespace corvane::api {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

bool is_not_found(const Refusal& r) {
  return std::holds_alternative<NotFound>(r.kind);
}

// Status of a NotFound or single refusal.
unsigned single_status(const Refusal& r) {
  return std::visit(Overloaded{
                        [](const NotFound&) { return 404U; },
                        [](const MethodNotAllowed&) { return 405U; },
                        [](const UnsupportedMediaType&) { return 415U; },
                        [](const BodyReadFailed&) { return 400U; },
                        [](const BodyDecodeFailed&) { return 400U; },
                        [](const RefusalPair&) { return 0U; },
                    },
                    r.kind);
}

}  // namespace

Refusal combine_refusals(Refusal later, Refusal earlier) {
  if (is_not_found(later)) return earlier;  // also covers both NotFound
  if (is_not_found(earlier)) return later;
  return Refusal{RefusalPair{std::make_unique<Refusal>(std::move(later)),
                             std::make_unique<Refusal>(std::move(earlier))}};
}

const Refusal& preferred_refusal(const Refusal& refusal) {
  const auto* pair = std::get_if<RefusalPair>(&refusal.kind);
  if (pair == nullptr) return refusal;
  const Refusal& later = preferred_refusal(*pair->later);
  const Refusal& earlier = preferred_refusal(*pair->earlier);
  const unsigned later_status = single_status(later);
  const unsigned earlier_status = single_status(earlier);
  if (earlier_status == 405) return later;
  if (later_status == 405) return earlier;
  if (later_status < earlier_status) return earlier;
  return later;
}

unsigned refusal_status(const Refusal& refusal) {
  return single_status(preferred_refusal(refusal));
}

http::Reply refusal_reply(const Refusal& refusal) {
  const Refusal& preferred = preferred_refusal(refusal);
  if (is_not_found(preferred)) return http::Reply{404, {}, {}};
  std::string body = std::visit(
      Overloaded{
          [](const NotFound&) { return std::string(); },
          [](const MethodNotAllowed&) { return std::string("HTTP method not allowed"); },
          [](const UnsupportedMediaType&) {
            return std::string("The request's content-type is not supported");
          },
          [](const BodyReadFailed& r) { return "Request body read error: " + r.text; },
          [](const BodyDecodeFailed& r) { return "Request body deserialize error: " + r.message; },
          [](const RefusalPair&) { return std::string(); },
      },
      preferred.kind);
  return http::Reply{single_status(preferred),
                     {{"content-type", std::string(TEXT_CONTENT_TYPE)}},
                     std::move(body)};
}

}  // namespace corvane::api

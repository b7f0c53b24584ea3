/*
 * Turns a start request into start parameters. The content type is checked first. Then gather_body
 * pulls the body piece by piece from the request's BodyStream into one string, which is decoded
 * into hub::StartParams. Every failure comes back as a value wrapped in Refusal, not as an
 * exception: a wrong type becomes UnsupportedMediaType, a read error or an allocation that cannot
 * fit becomes BodyReadFailed, and a bad body becomes BodyDecodeFailed.
 */
#include "service/hub/api/start_params.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "service/hub/api/gather_body.hpp"
#include "service/hub/api/json_reader.hpp"
#include "service/hub/api/media_type.hpp"
#include "service/hub/api/start_body.hpp"

namespace corvane::api {

namespace {

// A body larger than memory can hold fails like a transport error: the
// client learns that the body could not be read, and nothing else is lost.
constexpr std::string_view BODY_TOO_LARGE =
    "error reading a body from connection: body too large to hold in memory";

// Catches the two exceptions a growing std::string throws when it cannot grow, so the caller can
// report them as a read failure.
bool append_piece(std::string& buffer, const std::string& piece) {
  try {
    buffer.append(piece);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

}  // namespace

boost::asio::awaitable<std::variant<std::string, BodyReadFailed>> gather_body(
    http::BodyStream& body) {
  using Kind = http::BodyPiece::Kind;
  http::BodyPiece first = co_await body.read_piece();
  if (first.kind == Kind::error) {
    co_return BodyReadFailed{std::move(first.bytes)};
  }
  if (first.kind == Kind::end) {
    co_return std::string();
  }

  // A body made of one piece is returned as that piece, with no buffer built or copied.
  http::BodyPiece piece = co_await body.read_piece();
  if (piece.kind == Kind::error) {
    co_return BodyReadFailed{std::move(piece.bytes)};
  }
  if (piece.kind == Kind::end) {
    co_return std::move(first.bytes);
  }

  std::string buffer;
  try {
    // Reserves both pieces plus the announced remainder, capped at BODY_RESERVE_AHEAD; with no
    // announced length, it reserves only the two pieces. For example, pieces of 10 and 20 bytes
    // with 5 announced under the cap reserve 35.
    const std::uint64_t ahead =
        std::min<std::uint64_t>(body.announced_remaining().value_or(0), BODY_RESERVE_AHEAD);
    buffer.reserve(first.bytes.size() + piece.bytes.size() + static_cast<std::size_t>(ahead));
  } catch (const std::exception&) {
    co_return BodyReadFailed{std::string(BODY_TOO_LARGE)};
  }
  buffer.append(first.bytes);
  buffer.append(piece.bytes);
  // Frees the first piece's memory, now that its bytes are in buffer.
  first.bytes = std::string();
  for (;;) {
    piece = co_await body.read_piece();
    if (piece.kind == Kind::end) {
      break;
    }
    if (piece.kind == Kind::error) {
      co_return BodyReadFailed{std::move(piece.bytes)};
    }
    if (!append_piece(buffer, piece.bytes)) {
      co_return BodyReadFailed{std::string(BODY_TOO_LARGE)};
    }
  }
  co_return buffer;
}

boost::asio::awaitable<std::variant<hub::StartParams, Refusal>> decode_start_params(
    http::Request& request) {
  // The content type is judged before the body is touched, so a refused
  // request never triggers the interim 100 reply.
  if (!is_json_content_type(request.header("content-type"))) {
    co_return Refusal{UnsupportedMediaType{}};
  }

  auto gathered = co_await gather_body(*request.body);
  if (auto* failed = std::get_if<BodyReadFailed>(&gathered)) {
    co_return Refusal{std::move(*failed)};
  }
  const std::string body = std::get<std::string>(std::move(gathered));

  auto decoded = decode_start_body(body);
  if (auto* error = std::get_if<json::DecodeError>(&decoded)) {
    co_return Refusal{BodyDecodeFailed{json::decode_message(body, *error)}};
  }
  co_return std::get<hub::StartParams>(std::move(decoded));
}

}  // namespace corvane::api

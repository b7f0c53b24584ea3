#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "service/hub/http/request.hpp"

namespace corvane::test {

/// A body stream that hands out scripted pieces and counts the reads, so a
/// test can tell whether a route touched the body at all.
class FakeBody final : public http::BodyStream {
 public:
  FakeBody() = default;
  explicit FakeBody(std::vector<http::BodyPiece> pieces, std::optional<std::uint64_t> announced)
      : pieces_(pieces.begin(), pieces.end()), announced_(announced) {}

  static FakeBody of(std::string bytes) {
    std::vector<http::BodyPiece> pieces;
    const std::uint64_t size = bytes.size();
    if (!bytes.empty()) pieces.push_back(http::BodyPiece::data(std::move(bytes)));
    return FakeBody(std::move(pieces), size);
  }

  std::optional<std::uint64_t> announced_remaining() const override { return announced_; }

  boost::asio::awaitable<http::BodyPiece> read_piece() override {
    ++reads_;
    if (pieces_.empty()) co_return http::BodyPiece::end_of_body();
    http::BodyPiece piece = std::move(pieces_.front());
    pieces_.pop_front();
    if (piece.kind == http::BodyPiece::Kind::data && announced_) *announced_ -= piece.bytes.size();
    co_return piece;
  }

  int reads() const { return reads_; }

 private:
  std::deque<http::BodyPiece> pieces_;
  std::optional<std::uint64_t> announced_;
  int reads_ = 0;
};

}  // namespace corvane::test

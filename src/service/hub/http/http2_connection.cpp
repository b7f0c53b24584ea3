#include "service/hub/http/http2_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/hub/http/date.hpp"
#include "service/hub/http/dispatch.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/socket_io.hpp"

namespace corvane::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr auto use_awaitable = asio::use_awaitable;

/** The body of one HTTP/2 stream: pieces that the connection's strand
    receives, read by the stream's own task on whichever worker runs it.

    A reader with nothing to read parks its completion handler here and is
    resumed when the next piece arrives; no thread waits.
*/
class Http2Body final : public BodyStream {
 public:
  std::optional<std::uint64_t> announced_remaining() const override { return announced_; }

  asio::awaitable<BodyPiece> read_piece() override {
    BodyPiece piece =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(BodyPiece)>(
            [this](auto handler) {
              std::unique_lock lock(mutex_);
              if (next_ == pieces_.size()) {
                waiter_ = std::make_unique<Waiter<decltype(handler)>>(std::move(handler));
                return;
              }
              BodyPiece next = std::move(pieces_[next_++]);
              if (next_ == pieces_.size()) {
                pieces_.clear();
                next_ = 0;
              }
              lock.unlock();
              Waiter<decltype(handler)>(std::move(handler)).complete(std::move(next));
            },
            asio::use_awaitable);
    if (piece.kind == BodyPiece::Kind::data && announced_) {
      *announced_ -= std::min<std::uint64_t>(*announced_, piece.bytes.size());
    }
    co_return piece;
  }

  /// Set from the content-length header before the stream's task starts.
  void announce(std::uint64_t length) { announced_ = length; }

  /// Hands a piece to the reader. Nothing is taken after the end or an error,
  /// nor once the reader has gone.
  void push(BodyPiece piece) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    if (piece.kind != BodyPiece::Kind::data) finished_ = true;
    if (abandoned_) return;
    if (waiter_) {
      std::unique_ptr<WaiterBase> waiter = std::move(waiter_);
      lock.unlock();
      waiter->complete(std::move(piece));
      return;
    }
    pieces_.push_back(std::move(piece));
  }

  /// The stream's task has its reply: drop what it did not read.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    pieces_.clear();
    next_ = 0;
  }

 private:
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void complete(BodyPiece piece) = 0;
  };

  template <class Handler>
  struct Waiter final : WaiterBase {
    explicit Waiter(Handler&& h) : handler(std::move(h)) {}
    // Resumes the reader through its own executor, never inside the caller.
    void complete(BodyPiece piece) override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [h = std::move(handler), p = std::move(piece)]() mutable {
        std::move(h)(std::move(p));
      });
    }
    Handler handler;
  };

  std::mutex mutex_;
  std::vector<BodyPiece> pieces_;  // from next_ on: not read yet
  std::size_t next_ = 0;
  std::unique_ptr<WaiterBase> waiter_;
  bool finished_ = false;
  bool abandoned_ = false;
  std::optional<std::uint64_t> announced_;  // the reading task's alone
};

struct Http2Stream {
  explicit Http2Stream(std::int32_t stream_id) : id(stream_id) {}
  const std::int32_t id;
  Request request;
  Http2Body body;
  std::size_t header_list_size = 0;
  bool header_list_too_large = false;
  // The rest is touched on the connection's strand only.
  bool closed = false;
  Reply reply;
  std::size_t sent = 0;
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(tcp::socket socket, const api::RouteTable& routes)
      : socket_(std::move(socket)),
        strand_(asio::make_strand(socket_.get_executor())),
        routes_(routes) {}

  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  ~Http2Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  void start(boost::beast::flat_buffer received) {
    asio::co_spawn(strand_, do_read(shared_from_this(), std::move(received)), asio::detached);
  }

 private:
  // The nghttp2 session is touched only from the strand: the read loop, the
  // write loop and the reply submissions all run there.

  bool open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
    const int created = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, H2_INITIAL_WINDOW},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, H2_MAX_FRAME},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, H2_MAX_HEADER_LIST},
    };
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) ==
               0 &&
           nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                 H2_INITIAL_WINDOW) == 0;
  }

  static asio::awaitable<void> do_read(std::shared_ptr<Http2Connection> self,
                                       boost::beast::flat_buffer received) {
    if (!self->open_session()) {
      self->close();
      co_return;
    }
    bool healthy = self->receive(received.data());
    received = {};
    std::unique_ptr<std::uint8_t[]> buffer;
    constexpr std::size_t BUFFER_SIZE = 16384;
    while (healthy && !self->closed_) {
      self->schedule_write();
      if (!nghttp2_session_want_read(self->session_)) break;
      if (!buffer) buffer.reset(new std::uint8_t[BUFFER_SIZE]);
      error_code ec;
      const std::size_t n =
          co_await read_some(self->socket_, asio::buffer(buffer.get(), BUFFER_SIZE), ec);
      if (ec) break;
      healthy = self->receive(asio::const_buffer(buffer.get(), n));
    }
    // Whatever nghttp2 still has to say (a GOAWAY after a protocol error)
    // goes out, then the connection closes.
    self->reading_done_ = true;
    self->fail_open_bodies("connection closed");
    self->schedule_write();
  }

  bool receive(asio::const_buffer bytes) {
    const auto used = nghttp2_session_mem_recv(
        session_, static_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return used >= 0;
  }

  /// Sends what nghttp2 has queued, once the strand has run the handlers
  /// already waiting on it: replies that finish together leave together.
  void schedule_write() {
    if (flush_pending_ || writing_ || closed_) return;
    flush_pending_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->flush_pending_ = false;
      self->flush();
    });
  }

  /// Writes at once what the socket takes; only a write that would block
  /// goes on as a task.
  void flush() {
    if (writing_ || closed_) return;
    for (;;) {
      out_.clear();
      // Gathers frames into one write; nghttp2's own buffer is valid only
      // until the next call, hence the copy.
      while (out_.size() < 65536) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) reading_done_ = true;
        if (n <= 0) break;
        out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (out_.empty()) break;
      error_code ec;
      const std::size_t written = socket_.write_some(asio::buffer(out_), ec);
      if (ec && !would_block(ec)) {
        reading_done_ = true;
        break;
      }
      if (written < out_.size()) {
        out_.erase(0, written);
        writing_ = true;
        asio::co_spawn(strand_, finish_write(shared_from_this()), asio::detached);
        return;
      }
    }
    if (reading_done_ ||
        (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) {
      close();
    }
  }

  static asio::awaitable<void> finish_write(std::shared_ptr<Http2Connection> self) {
    error_code ec;
    co_await asio::async_write(self->socket_, asio::buffer(self->out_),
                               asio::redirect_error(use_awaitable, ec));
    self->writing_ = false;
    if (ec) self->reading_done_ = true;
    self->flush();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    fail_open_bodies("connection closed");
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  void fail_open_bodies(const char* cause) {
    for (auto& [id, stream] : streams_) {
      stream->body.push(BodyPiece::failure(std::string(BODY_READ_ERROR) + ": " + cause));
    }
  }

  Http2Stream* find_stream(std::int32_t id) {
    return static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }

  /// The request's head is complete: answer it from a task of its own.
  void begin_request(std::int32_t id) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) return;
    std::shared_ptr<Http2Stream> stream = found->second;
    if (stream->header_list_too_large) {
      submit_reply(*stream, Reply{431, {}, {}});
      return;
    }
    stream->request.body = &stream->body;
    // Not on the strand: streams of one connection run concurrently, and a
    // route that blocks its worker holds up no other stream.
    asio::co_spawn(socket_.get_executor(), run_stream(shared_from_this(), std::move(stream)),
                   asio::detached);
  }

  static asio::awaitable<void> run_stream(std::shared_ptr<Http2Connection> self,
                                          std::shared_ptr<Http2Stream> stream) {
    Reply reply = co_await dispatch_request(self->routes_, stream->request);
    stream->body.abandon();
    asio::post(self->strand_, [self, stream, reply = std::move(reply)]() mutable {
      self->submit_reply(*stream, std::move(reply));
    });
  }

  void submit_reply(Http2Stream& stream, Reply reply) {
    if (closed_ || stream.closed) return;
    stream.reply = std::move(reply);
    const std::string status = std::to_string(stream.reply.status);
    const std::string length = std::to_string(stream.reply.body.size());
    const std::string_view date = http_date();
    std::vector<std::string> names;
    names.reserve(stream.reply.headers.size());
    std::vector<nghttp2_nv> fields;
    fields.reserve(stream.reply.headers.size() + 3);
    auto add = [&fields](std::string_view name, std::string_view value) {
      fields.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                                  name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    for (const Header& header : stream.reply.headers) {
      names.emplace_back(header.name);
      std::transform(names.back().begin(), names.back().end(), names.back().begin(), lower);
      add(names.back(), header.value);
    }
    add("content-length", length);
    add("date", date);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = &read_reply_body;
    // nghttp2 copies the fields; the body is pulled from the stream frame by
    // frame, as flow control allows. A reply to HEAD has its length but no body.
    nghttp2_submit_response(
        session_, stream.id, fields.data(), fields.size(),
        stream.reply.body.empty() || stream.request.method == "HEAD" ? nullptr : &provider);
    schedule_write();
  }

  // nghttp2 callbacks: each casts its user data back and forwards.

  static ssize_t read_reply_body(nghttp2_session*, std::int32_t, std::uint8_t* out,
                                 std::size_t length, std::uint32_t* flags,
                                 nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Http2Stream*>(source->ptr);
    const std::string& body = stream.reply.body;
    const std::size_t n = std::min(length, body.size() - stream.sent);
    std::memcpy(out, body.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static bool is_request_head(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame,
                              void* user_data) {
    if (!is_request_head(frame)) return 0;
    auto& self = *static_cast<Http2Connection*>(user_data);
    auto stream = std::make_shared<Http2Stream>(frame->hd.stream_id);
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream.get());
    self.streams_.emplace(frame->hd.stream_id, std::move(stream));
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name_bytes,
                       std::size_t name_length, const std::uint8_t* value_bytes,
                       std::size_t value_length, std::uint8_t, void* user_data) {
    // Trailers are not part of the request the routes see.
    if (!is_request_head(frame)) return 0;
    Http2Stream* stream =
        static_cast<Http2Connection*>(user_data)->find_stream(frame->hd.stream_id);
    if (!stream) return 0;
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts: each field plus 32.
    stream->header_list_size += name_length + value_length + 32;
    if (stream->header_list_size > H2_MAX_HEADER_LIST) stream->header_list_too_large = true;
    if (stream->header_list_too_large) {
      stream->request.headers.clear();
      return 0;
    }
    const std::string_view name(reinterpret_cast<const char*>(name_bytes), name_length);
    const std::string_view value(reinterpret_cast<const char*>(value_bytes), value_length);
    Request& request = stream->request;
    if (name == ":method") {
      request.method.assign(value);
    } else if (name == ":path") {
      request.target.assign(value);
    } else if (name == ":authority") {
      request.authority.emplace(value);
    } else if (!name.empty() && name.front() != ':') {
      if (name == "host" && !request.authority) request.authority.emplace(value);
      if (name == "content-length") {
        std::uint64_t length = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc{} && end == value.data() + value.size())
          stream->body.announce(length);
      }
      request.headers.push_back(Header{std::string(name), std::string(value)});
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = *static_cast<Http2Connection*>(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Http2Stream* stream = self.find_stream(frame->hd.stream_id);
    if (!stream) return 0;
    if (is_request_head(frame)) self.begin_request(frame->hd.stream_id);
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) stream->body.push(BodyPiece::end_of_body());
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t length, void*) {
    auto* stream =
        static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
    if (stream && length > 0)
      stream->body.push(BodyPiece::data(std::string(reinterpret_cast<const char*>(data), length)));
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data) {
    auto& self = *static_cast<Http2Connection*>(user_data);
    const auto found = self.streams_.find(stream_id);
    if (found == self.streams_.end()) return 0;
    found->second->closed = true;
    // Ignored when the body had already ended.
    found->second->body.push(BodyPiece::failure(std::string(BODY_READ_ERROR) +
                                                ": stream closed by the client (" +
                                                nghttp2_http2_strerror(error_code) + ")"));
    self.streams_.erase(found);
    return 0;
  }

  tcp::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  const api::RouteTable& routes_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  std::string out_;  // what is being written; one write at a time
  bool flush_pending_ = false;
  bool writing_ = false;
  bool reading_done_ = false;
  bool closed_ = false;
};

}  // namespace

void start_http2(tcp::socket socket, boost::beast::flat_buffer received,
                 const api::RouteTable& routes) {
  std::make_shared<Http2Connection>(std::move(socket), routes)->start(std::move(received));
}

}  // namespace corvane::http

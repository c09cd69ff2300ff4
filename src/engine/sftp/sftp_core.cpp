// SFTP version 3 client state machine (see sftp_core.h).
#include "engine/sftp/sftp_core.h"

#include <memory>
#include <utility>

#include "util/text.h"

namespace pelko::sftp {

namespace {
// query_limits, read_piece and write all apply this cap with std::min, even when the limits
// extension advertises a larger value.
constexpr uint32_t kMaxRequestLen = 1u << 20;  // never ask for more, whatever the server says
constexpr size_t kInlineWrite = 4096;          // payloads up to this size are copied into cur_

// A reply that is not the one a request expects: the server's status text when it sent a
// failure status, otherwise a protocol error naming what is missing.
Error missing_or(const Status& s, const char* missing) {
  // If the server answers with an OK status where a handle or data was expected, the caller gets
  // the given protocol-error text. A failure status passes the server's text through.
  return Err(s.ok() ? std::string(missing) : s.error());
}

// The body of an SSH_FXP_HANDLE reply.
Result<std::string> read_handle(Reader& body) {
  std::string_view h = body.str();
  if (!body.ok()) return Err("SFTP 协议错误：句柄不完整");
  return std::string(h);
}

// The body of an SSH_FXP_NAME reply: a count, then that many names.
Result<std::vector<Name>> read_names(Reader& body) {
  uint32_t count = body.u32();
  std::vector<Name> names;
  // Each name takes at least 12 bytes; a count beyond that is a lie.
  if (body.ok() && count <= body.left() / 12) names.reserve(count);
  // The loop stops at the first truncated field, and a half-read name is never pushed. Any
  // truncation fails the whole list rather than returning the names read so far.
  for (uint32_t i = 0; i < count && body.ok(); ++i) {
    Name n;
    n.filename = std::string(body.str());
    n.longname = std::string(body.str());
    n.attrs = body.attrs();
    if (body.ok()) names.push_back(std::move(n));
  }
  if (!body.ok()) return Err("SFTP 协议错误：名称列表不完整");
  return names;
}
}  // namespace

// The server's own message wins. The fixed texts cover only a status that arrived without one, and
// an unknown code shows its number.
std::string Core::status_text(uint32_t code, std::string_view msg) {
  if (!msg.empty()) return std::string(msg);
  switch (code) {
    case kEof: return "已到文件末尾";
    case kNoSuchFile: return "文件不存在";
    case kPermissionDenied: return "权限不足";
    case kFailure: return "操作失败";
    case kBadMessage: return "请求格式错误";
    case kNoConnection: return "没有连接";
    case kConnectionLost: return "连接已断开";
    case kOpUnsupported: return "服务器不支持该操作";
    default: return fill("SFTP 状态码 {}", code);
  }
}

// A STATUS body holding only the code still decides the result. Code 0 is success; a nonzero code
// falls back to status_text's fixed text. Any reply type other than STATUS is a protocol error.
Status Core::status_of(const Reply& r) {
  if (r.failed) return Err(*r.error);
  if (r.type != kStatus) return Err(fill("SFTP 协议错误：意外的回复类型 {}", int(r.type)));
  uint32_t code = r.body->u32();
  std::string_view msg = r.body->str();  // the language tag after it is not needed
  if (!r.body->ok()) {
    // Some servers omit the message fields of a status; the code alone decides.
    if (code == kOk) return Status::Ok();
    msg = {};
  }
  if (code == kOk) return Status::Ok();
  return Err(status_text(code, msg));
}

// on_ready fires at most once, through become_ready. If the core has already failed it fires at
// once; otherwise it fires on the VERSION reply or after the limits query. INIT is only placed in
// cur_ and leaves through take_output.
void Core::start(StatusCb on_ready) {
  on_ready_ = std::move(on_ready);
  started_ = true;
  if (failed_) { become_ready(Err(failure_)); return; }
  Writer w(cur_);
  w.u32(5);  // length: type and version
  w.u8(kInit);
  w.u32(3);
}

// The callback is moved out and cleared before it runs. A fail or a second become_ready made from
// inside it then finds on_ready_ empty and does nothing.
void Core::become_ready(Status s) {
  if (!on_ready_) return;
  ready_ = s.ok();
  auto cb = std::move(on_ready_);
  on_ready_ = nullptr;
  cb(std::move(s));
}

// Ids skip zero on wraparound: after 0xFFFFFFFF the counter goes to 1. The caller appends the body
// and then calls finish().
uint32_t Core::begin(uint8_t type, ReplyFn fn) {
  uint32_t id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  cur_start_ = cur_.size();
  Writer w(cur_);
  w.u32(0);  // length, patched by finish()
  w.u8(type);
  w.u32(id);
  pending_.emplace(id, std::move(fn));
  return id;
}

// Example: a packet whose bytes run 15 bytes past cur_start_ gets length 11. That counts the type,
// id and body, but not the four length bytes.
void Core::finish() {
  uint32_t len = uint32_t(cur_.size() - cur_start_ - 4);
  cur_[cur_start_ + 0] = char(len >> 24);
  cur_[cur_start_ + 1] = char(len >> 16);
  cur_[cur_start_ + 2] = char(len >> 8);
  cur_[cur_start_ + 3] = char(len);
}

// cur_ always holds the bytes that follow everything already in out_, so appending it last keeps
// the wire order.
std::vector<std::string> Core::take_output() {
  if (!cur_.empty()) {
    out_.push_back(std::move(cur_));
    cur_.clear();
  }
  return std::exchange(out_, {});
}

// failed_ is set before any handler runs, so follow-up requests made inside handlers get the
// failure instead of queueing bytes. Each waiter receives a reply whose error points into
// failure_. A later fail keeps the first text.
void Core::fail(std::string text) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(text);
  in_.clear();
  cur_.clear();
  out_.clear();
  auto pending = std::exchange(pending_, {});
  Reply r;
  r.failed = true;
  r.error = &failure_;
  for (auto& [id, fn] : pending) fn(r);
  if (started_) become_ready(Err(failure_));
}

void Core::protocol_error(std::string what) { fail(fill("SFTP 协议错误：{}", what)); }

// ---- requests ----

void Core::open(std::string_view path, uint32_t pflags, HandleCb cb) {
  // An already failed core answers the callback synchronously with the stored failure and sends
  // nothing. The other request methods do the same.
  if (failed_) { cb(Err(failure_)); return; }
  begin(kOpen, [cb = std::move(cb)](const Reply& r) {
    if (r.type == kHandle) {
      cb(read_handle(*r.body));
      return;
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：打开没有返回句柄"));
  });
  Writer w(cur_);
  w.str(path);
  w.u32(pflags);
  w.u32(0);  // no attributes: the server's defaults apply
  finish();
}

void Core::opendir(std::string_view path, HandleCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kOpendir, [cb = std::move(cb)](const Reply& r) {
    if (r.type == kHandle) {
      cb(read_handle(*r.body));
      return;
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：打开目录没有返回句柄"));
  });
  Writer(cur_).str(path);
  finish();
}

void Core::close(std::string_view handle, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kClose, [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); });
  Writer(cur_).str(handle);
  finish();
}

void Core::read(std::string_view handle, uint64_t offset, uint32_t len, DataCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  // A zero-length read answers an empty string without a round trip.
  if (len == 0) { cb(std::string()); return; }
  read_piece(std::string(handle), offset, len, std::string(), std::move(cb));
}

// Example: with want 100000 and max_read_ at 32768, the first request asks for 32768. If the reply
// carries 20000 bytes, the rest (80000) is requested at offset+20000. An empty DATA reply or an
// EOF status ends early with what has been gathered, so the result can be shorter than asked.
void Core::read_piece(std::string handle, uint64_t offset, uint32_t want, std::string acc, DataCb cb) {
  uint32_t ask = std::min({want, max_read_, kMaxRequestLen});
  // The handle is captured for the top-up request; it is a few bytes.
  begin(kRead, [this, handle, offset, want, ask, acc = std::move(acc), cb = std::move(cb)](const Reply& r) mutable {
    if (r.type == kData) {
      std::string_view d = r.body->str();
      if (!r.body->ok() || d.size() > ask) {
        cb(Err("SFTP 协议错误：数据回复不完整"));
        return;
      }
      if (d.empty()) { cb(std::move(acc)); return; }  // treat an empty reply as the end
      if (acc.empty() && d.size() == want) { cb(std::string(d)); return; }
      if (acc.empty()) acc.reserve(want);
      acc.append(d);
      uint32_t rest = want - uint32_t(d.size());
      if (rest == 0) { cb(std::move(acc)); return; }
      // begin does not check failed_, so the top-up checks it here.
      if (failed_) { cb(Err(failure_)); return; }
      read_piece(std::move(handle), offset + d.size(), rest, std::move(acc), std::move(cb));
      return;
    }
    if (r.type == kStatus) {
      // The peek uses a copy of the reader, so status_of still reads a non-EOF status from its
      // start.
      Reader peek = *r.body;
      if (peek.u32() == kEof && peek.ok()) { cb(std::move(acc)); return; }
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：读取没有返回数据"));
  });
  Writer w(cur_);
  w.str(handle);
  w.u64(offset);
  w.u32(ask);
  finish();
}

// With several pieces, a shared Join counts the replies and calls cb once, with the first failing
// status or OK. Example: 100000 bytes in 32768-byte pieces make four WRITEs, the last carrying
// 1696 bytes at offset+98304. Empty data still sends one zero-length WRITE.
void Core::write(std::string_view handle, uint64_t offset, std::string data, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  uint32_t piece = std::min(max_write_, kMaxRequestLen);
  size_t n_pieces = data.empty() ? 1 : (data.size() + piece - 1) / piece;
  struct Join {
    size_t left;
    Status first;
    StatusCb cb;
  };
  std::shared_ptr<Join> join;
  if (n_pieces > 1) join = std::make_shared<Join>(Join{n_pieces, Status::Ok(), std::move(cb)});
  for (size_t i = 0; i < n_pieces; ++i) {
    ReplyFn fn;
    if (join) {
      fn = [join](const Reply& r) {
        Status s = status_of(r);
        if (!s.ok() && join->first.ok()) join->first = std::move(s);
        if (--join->left == 0) join->cb(std::move(join->first));
      };
    } else {
      fn = [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); };
    }
    begin(kWrite, std::move(fn));
    Writer w(cur_);
    w.str(handle);
    w.u64(offset + i * uint64_t(piece));
    std::string chunk = n_pieces == 1 ? std::move(data) : data.substr(i * size_t(piece), piece);
    w.u32(uint32_t(chunk.size()));
    // Larger payloads go out as their own string after the flushed header, so they are never
    // copied into cur_.
    if (chunk.size() <= kInlineWrite) {
      cur_.append(chunk);
      finish();
    } else {
      // Patch the length to cover the payload that follows as its own piece.
      uint32_t len = uint32_t(cur_.size() - cur_start_ - 4 + chunk.size());
      cur_[cur_start_ + 0] = char(len >> 24);
      cur_[cur_start_ + 1] = char(len >> 16);
      cur_[cur_start_ + 2] = char(len >> 8);
      cur_[cur_start_ + 3] = char(len);
      out_.push_back(std::move(cur_));
      cur_.clear();
      out_.push_back(std::move(chunk));
    }
  }
}

void Core::readdir(std::string_view handle, NamesCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kReaddir, [cb = std::move(cb)](const Reply& r) {
    if (r.type == kName) {
      cb(read_names(*r.body));
      return;
    }
    if (r.type == kStatus) {
      Reader peek = *r.body;
      // An EOF status answers an empty list, which marks the end of the directory for the caller.
      if (peek.u32() == kEof && peek.ok()) { cb(std::vector<Name>{}); return; }
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：读取目录没有返回名称"));
  });
  Writer(cur_).str(handle);
  finish();
}

void Core::stat(std::string_view path, AttrsCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kStat, [cb = std::move(cb)](const Reply& r) {
    if (r.type == kAttrs) {
      Attrs a = r.body->attrs();
      if (r.body->ok()) { cb(a); return; }
      cb(Err("SFTP 协议错误：属性不完整"));
      return;
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：没有返回属性"));
  });
  Writer(cur_).str(path);
  finish();
}

void Core::send_simple_path(uint8_t type, std::string_view path, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(type, [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); });
  Writer w(cur_);
  w.str(path);
  if (type == kMkdir) w.u32(0);  // no attributes: the server's default mode
  finish();
}

void Core::remove(std::string_view path, StatusCb cb) { send_simple_path(kRemove, path, std::move(cb)); }
void Core::mkdir(std::string_view path, StatusCb cb) { send_simple_path(kMkdir, path, std::move(cb)); }
void Core::rmdir(std::string_view path, StatusCb cb) { send_simple_path(kRmdir, path, std::move(cb)); }

void Core::rename(std::string_view from, std::string_view to, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kRename, [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); });
  Writer w(cur_);
  w.str(from);
  w.str(to);
  finish();
}

void Core::realpath(std::string_view path, NamesCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  begin(kRealpath, [cb = std::move(cb)](const Reply& r) {
    if (r.type == kName) {
      cb(read_names(*r.body));
      return;
    }
    cb(missing_or(status_of(r), "SFTP 协议错误：没有返回路径"));
  });
  Writer(cur_).str(path);
  finish();
}

void Core::fsync(std::string_view handle, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  // If the fsync extension was not advertised in VERSION, the call fails locally with the
  // unsupported-operation text.
  if (!fsync_ext_) { cb(Err(status_text(kOpUnsupported, {}))); return; }
  begin(kExtended, [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); });
  Writer w(cur_);
  w.str("fsync@openssh.com");
  w.str(handle);
  finish();
}

void Core::set_size(std::string_view handle, uint64_t size, StatusCb cb) {
  if (failed_) { cb(Err(failure_)); return; }
  // FSETSTAT carries only the size attribute.
  begin(kFsetstat, [cb = std::move(cb)](const Reply& r) { cb(status_of(r)); });
  Writer w(cur_);
  w.str(handle);
  w.u32(kAttrSize);
  w.u64(size);
  finish();
}

// ---- incoming ----

void Core::feed(std::string_view data) {
  // With no leftover bytes, the data is parsed in place and only its unparsed tail is copied into
  // in_. Otherwise the data is appended and the consumed prefix is erased. On failure in_ is left
  // alone, since fail already cleared it.
  if (failed_ || data.empty()) return;
  if (in_.empty()) {
    size_t used = parse(data);
    if (!failed_) in_.assign(data.substr(used));
  } else {
    in_.append(data);
    size_t used = parse(in_);
    if (!failed_) in_.erase(0, used);
  }
}

// Returns the bytes consumed by whole packets. Example: 10 bytes whose length field says 20 return
// 0, leaving all 10 for the next feed.
size_t Core::parse(std::string_view data) {
  size_t pos = 0;
  while (!failed_ && data.size() - pos >= 4) {
    Reader hdr(data.substr(pos, 4));
    uint32_t len = hdr.u32();
    if (len == 0 || len > kMaxPacket) {
      protocol_error(fill("数据包长度 {} 无效", len));
      return pos;
    }
    if (data.size() - pos - 4 < len) break;
    packet(data.substr(pos + 4, len));
    pos += 4 + size_t(len);
  }
  return pos;
}

void Core::packet(std::string_view body) {
  Reader r(body);
  uint8_t type = r.u8();
  if (type == kVersion) {
    on_version(r);
    return;
  }
  // Before the handshake finishes, a packet is accepted only while a request is pending, which
  // admits the limits reply.
  if (!started_ || (!ready_ && pending_.empty())) {
    protocol_error(fill("版本协商前收到类型 {}", int(type)));
    return;
  }
  uint32_t id = r.u32();
  if (!r.ok()) {
    protocol_error("回复缺少请求编号");
    return;
  }
  auto it = pending_.find(id);
  if (it == pending_.end()) return;  // a reply nobody waits for (never sent by us) is ignored
  // The handler is erased before it runs, so it can issue new requests into pending_, as
  // read_piece's top-up does.
  ReplyFn fn = std::move(it->second);
  pending_.erase(it);
  Reply rep;
  rep.type = type;
  rep.body = &r;
  fn(rep);
}

void Core::on_version(Reader& r) {
  // A VERSION is rejected when start has not run, the handshake is done, no ready callback waits,
  // or the limits query is already out, so a repeated reply is refused.
  if (!started_ || ready_ || on_ready_ == nullptr || limits_ext_) {
    protocol_error("重复的版本回复");
    return;
  }
  uint32_t version = r.u32();
  if (!r.ok()) { protocol_error("版本回复不完整"); return; }
  if (version < 3) { fail(fill("服务器的 SFTP 版本 {} 不受支持", version)); return; }
  while (r.left() > 0) {
    std::string_view name = r.str();
    std::string_view data = r.str();
    if (!r.ok()) break;  // a broken extension list ends the list; the version stands
    if (name == "fsync@openssh.com" && data == "1") fsync_ext_ = true;
    if (name == "limits@openssh.com" && data == "1") limits_ext_ = true;
  }
  if (limits_ext_) {
    query_limits();
    return;
  }
  become_ready(Status::Ok());
}

// Readiness waits for this reply. The read and write maxima replace the defaults only when
// nonzero, capped at 1 MiB; for example 4194304 becomes 1048576.
void Core::query_limits() {
  begin(kExtended, [this](const Reply& r) {
    if (r.type == kExtendedReply) {
      uint64_t max_packet = r.body->u64();
      uint64_t max_read = r.body->u64();
      uint64_t max_write = r.body->u64();
      r.body->u64();  // open handles: we keep few
      if (r.body->ok()) {
        (void)max_packet;
        if (max_read > 0) max_read_ = uint32_t(std::min<uint64_t>(max_read, kMaxRequestLen));
        if (max_write > 0) max_write_ = uint32_t(std::min<uint64_t>(max_write, kMaxRequestLen));
      }
    }
    // A refused or odd limits reply leaves the defaults; failure of the transport ends here.
    if (r.failed) return;  // fail() reports to on_ready itself
    become_ready(Status::Ok());
  });
  Writer(cur_).str("limits@openssh.com");
  finish();
}

}  // namespace pelko::sftp

// Linked into the static release program only, whose libcurl resolves names
// with c-ares (src/link/CMakeLists.txt). The link sends three calls into c-ares
// here (--wrap), two of libcurl's and one of c-ares' own:
//
// - ares_init_options. c-ares waits at most 5 seconds for a name server's
//   answer, whatever /etc/resolv.conf's timeout says, unless the channel has
//   a ceiling of its own, and libcurl has no option that passes one: the
//   channel gets the run's time limit as its ceiling, and asks DNS only.
// - ares_getaddrinfo. The hosts file is read as glibc's files backend reads
//   it (rules/name_files.cpp), before or after DNS as the hosts line of
//   nsswitch.conf orders them. c-ares' own reader parses the whole file into
//   memory on every run, and merges lines that share an address or a name,
//   giving a name addresses the file gives only to another. DNS asks c-ares
//   for one name at a time, made from the search list as glibc's resolver
//   makes and walks it: c-ares ends the whole look-up when one search
//   domain's server does not answer, and drops a search line longer than
//   511 bytes.
// - ares_parse_into_addrinfo, which c-ares calls with each DNS answer. It
//   takes every address record of the answer, whatever name owns it; glibc
//   takes only those of the name asked and of the names its CNAME records
//   lead to, in the answer's order. The answer is handed on with the other
//   records left out.

#include <ares.h>
#include <ares_dns_record.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/name_files.h"
#include "transport/requests.h"

extern "C" {
int __real_ares_init_options(ares_channel_t** channel, const struct ares_options* options, int optmask);
void __real_ares_getaddrinfo(ares_channel_t* channel, const char* name, const char* service,
                             const struct ares_addrinfo_hints* hints, ares_addrinfo_callback callback, void* arg);
ares_status_t __real_ares_parse_into_addrinfo(const ares_dns_record_t* answer, ares_bool_t cnameOnlyIsNoData,
                                              unsigned short port, struct ares_addrinfo* into);
// c-ares' own sort of its answers (RFC 6724, as glibc's getaddrinfo sorts):
// internal to the library, which is linked into this program.
ares_status_t ares_sortaddrinfo(ares_channel_t* channel, struct ares_addrinfo_node* sentinel);
}

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading; nothing for anything else, so that a
// FIFO or a device in its place cannot stall the run.
File openRegular(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return nullptr;
  }
  File file(fdopen(fd, "r"));
  if (!file) close(fd);
  return file;
}

// The answer libcurl frees with ares_freeaddrinfo (c-ares' allocator is the
// C library's: libcurl sets no other).
struct ares_addrinfo* hostsAnswer(ares_channel_t* channel, const char* name, const char* service,
                                  const struct ares_addrinfo_hints& hints) {
  File hosts = openRegular("/etc/hosts");
  if (!hosts) return nullptr;
  File hostConf = openRegular("/etc/host.conf");
  const bool multi = hostConf && tw::hostsMulti(hostConf.get());
  const auto addresses = tw::hostsAddresses(hosts.get(), name, hints.ai_family, multi);
  if (addresses.empty()) return nullptr;

  unsigned short port = 0;
  if (service != nullptr) std::from_chars(service, service + std::strlen(service), port);
  auto* answer = static_cast<struct ares_addrinfo*>(std::calloc(1, sizeof(struct ares_addrinfo)));
  if (answer == nullptr) return nullptr;
  answer->name = strdup(name);
  struct ares_addrinfo_node** tail = &answer->nodes;
  for (const auto& address : addresses) {
    auto* node = static_cast<struct ares_addrinfo_node*>(std::calloc(1, sizeof(struct ares_addrinfo_node)));
    auto* socket = static_cast<struct sockaddr_in6*>(std::calloc(1, sizeof(struct sockaddr_in6)));
    if (node == nullptr || socket == nullptr || answer->name == nullptr) {
      std::free(node);
      std::free(socket);
      ares_freeaddrinfo(answer);
      return nullptr;
    }
    node->ai_family = address.family;
    node->ai_socktype = hints.ai_socktype;
    node->ai_protocol = hints.ai_socktype == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    if (address.family == AF_INET) {
      auto* v4 = reinterpret_cast<struct sockaddr_in*>(socket);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      std::memcpy(&v4->sin_addr, address.bytes.data(), sizeof v4->sin_addr);
      node->ai_addrlen = sizeof(struct sockaddr_in);
    } else {
      socket->sin6_family = AF_INET6;
      socket->sin6_port = htons(port);
      std::memcpy(&socket->sin6_addr, address.bytes.data(), sizeof socket->sin6_addr);
      node->ai_addrlen = sizeof(struct sockaddr_in6);
    }
    node->ai_addr = reinterpret_cast<struct sockaddr*>(socket);
    *tail = node;
    tail = &node->ai_next;
  }
  if (answer->nodes->ai_next != nullptr) {
    struct ares_addrinfo_node sentinel {};
    sentinel.ai_next = answer->nodes;
    ares_sortaddrinfo(channel, &sentinel);
    answer->nodes = sentinel.ai_next;
  }
  return answer;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct RecordDeleter {
  void operator()(ares_dns_record_t* record) const { ares_dns_record_destroy(record); }
};

// One look-up: the steps of `order` from `next` on, then the caller's
// callback. DNS asks `names` one after the other.
struct Lookup {
  ares_channel_t* channel = nullptr;
  std::string name;
  std::string service;
  bool hasService = false;
  struct ares_addrinfo_hints hints {};
  ares_addrinfo_callback callback = nullptr;
  void* arg = nullptr;
  std::string order;  // nsswitch.conf's hosts line: 'f' the hosts file, 'b' DNS
  size_t next = 0;
  std::vector<tw::SearchName> names;
  size_t asked = 0;
  bool listEnded = false;
  int status = ARES_ENOTFOUND;
};

void nextStep(std::unique_ptr<Lookup> lookup);

// The names DNS is asked for, made as glibc's resolver makes them from the
// search list and ndots of resolv.conf (c-ares drops a line longer than 511
// bytes without a word, and with it the list; and it keeps its reading of
// ndots to itself).
std::vector<tw::SearchName> dnsNames(const std::string& name) {
  tw::ResolvSearch search;
  if (File conf = openRegular("/etc/resolv.conf")) search = tw::resolvSearch(conf.get());
  return tw::searchNames(name, search.ndots, search.domains.value_or(std::vector<std::string>{}));
}

void askNextName(std::unique_ptr<Lookup> lookup);

void afterName(void* arg, int status, int timeouts, struct ares_addrinfo* answer) {
  std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
  if (status == ARES_SUCCESS || status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) {
    lookup->callback(lookup->arg, status, timeouts, answer);
    return;
  }
  const tw::SearchName& asked = lookup->names[lookup->asked++];
  if (lookup->status != ARES_ENODATA) lookup->status = status;
  if (asked.fromList) {
    // As glibc: no server at all ends the look-up; a domain that does not
    // have the name, or whose server failed, leads to the next domain;
    // anything else (no answer in time, a refusal) ends the list, and the
    // name as it is is still asked.
    if (status == ARES_ECONNREFUSED) {
      lookup->asked = lookup->names.size();
    } else if (status != ARES_ENOTFOUND && status != ARES_ENODATA && status != ARES_ESERVFAIL) {
      lookup->listEnded = true;
    }
  }
  askNextName(std::move(lookup));
}

void askNextName(std::unique_ptr<Lookup> lookup) {
  auto& names = lookup->names;
  while (lookup->asked < names.size() && lookup->listEnded && names[lookup->asked].fromList) ++lookup->asked;
  if (lookup->asked >= names.size()) {
    nextStep(std::move(lookup));
    return;
  }
  // Absolute, so that c-ares asks this name alone.
  std::string absolute = names[lookup->asked].name;
  if (absolute.back() != '.') absolute += '.';
  Lookup* pending = lookup.release();
  __real_ares_getaddrinfo(pending->channel, absolute.c_str(), pending->hasService ? pending->service.c_str() : nullptr,
                          &pending->hints, afterName, pending);
}

void nextStep(std::unique_ptr<Lookup> lookup) {
  while (lookup->next < lookup->order.size()) {
    const char step = lookup->order[lookup->next++];
    if (step == 'f') {
      const char* service = lookup->hasService ? lookup->service.c_str() : nullptr;
      if (auto* answer = hostsAnswer(lookup->channel, lookup->name.c_str(), service, lookup->hints)) {
        lookup->callback(lookup->arg, ARES_SUCCESS, 0, answer);
        return;
      }
    } else if (step == 'b' && lookup->names.empty()) {
      lookup->names = dnsNames(lookup->name);
      askNextName(std::move(lookup));
      return;
    }
  }
  lookup->callback(lookup->arg, lookup->status, 0, nullptr);
}

}  // namespace

extern "C" int __wrap_ares_init_options(ares_channel_t** channel, const struct ares_options* options, int optmask) {
  // libcurl passes its socket callback and nothing else; a caller that set
  // more would lose it here, so it is refused.
  if ((optmask & ~ARES_OPT_SOCK_STATE_CB) != 0) return ARES_ENOTIMP;
  struct ares_options mine {};
  int mask = ARES_OPT_MAXTIMEOUTMS;
  char dnsOnly[] = "b";  // the files are read in ares_getaddrinfo
  mine.lookups = dnsOnly;
  mine.maxtimeout = static_cast<int>(std::chrono::milliseconds(tw::kTimeLimit).count());
  if (options != nullptr && (optmask & ARES_OPT_SOCK_STATE_CB) != 0) {
    mine.sock_state_cb = options->sock_state_cb;
    mine.sock_state_cb_data = options->sock_state_cb_data;
    mask |= ARES_OPT_SOCK_STATE_CB;
  }
  return __real_ares_init_options(channel, &mine, mask | ARES_OPT_LOOKUPS);
}

extern "C" void __wrap_ares_getaddrinfo(ares_channel_t* channel, const char* name, const char* service,
                                        const struct ares_addrinfo_hints* hints, ares_addrinfo_callback callback,
                                        void* arg) {
  if (name == nullptr) {
    // libcurl always names the host; c-ares answers a null name itself.
    __real_ares_getaddrinfo(channel, name, service, hints, callback, arg);
    return;
  }
  auto lookup = std::make_unique<Lookup>();
  lookup->channel = channel;
  lookup->name = name;
  lookup->hasService = service != nullptr;
  if (service != nullptr) lookup->service = service;
  if (hints != nullptr) lookup->hints = *hints;
  lookup->callback = callback;
  lookup->arg = arg;
  File nsswitch = openRegular("/etc/nsswitch.conf");
  lookup->order = nsswitch ? tw::nsswitchHosts(nsswitch.get()) : "fb";
  nextStep(std::move(lookup));
}

extern "C" ares_status_t __wrap_ares_parse_into_addrinfo(const ares_dns_record_t* answer, ares_bool_t cnameOnlyIsNoData,
                                                         unsigned short port, struct ares_addrinfo* into) {
  const char* question = nullptr;
  if (ares_dns_record_query_get(answer, 0, &question, nullptr, nullptr) != ARES_SUCCESS || question == nullptr) {
    return __real_ares_parse_into_addrinfo(answer, cnameOnlyIsNoData, port, into);
  }
  std::unique_ptr<ares_dns_record_t, RecordDeleter> own(ares_dns_record_duplicate(answer));
  if (!own) return ARES_ENOMEM;
  // The name whose records count: the question's, then each CNAME's target.
  std::string expected = question;
  size_t index = 0;
  while (index < ares_dns_record_rr_cnt(own.get(), ARES_SECTION_ANSWER)) {
    const ares_dns_rr_t* rr = ares_dns_record_rr_get_const(own.get(), ARES_SECTION_ANSWER, index);
    const char* owner = ares_dns_rr_get_name(rr);
    if (owner == nullptr || !sameName(owner, expected)) {
      ares_dns_record_rr_del(own.get(), ARES_SECTION_ANSWER, index);
      continue;
    }
    if (ares_dns_rr_get_type(rr) == ARES_REC_TYPE_CNAME) {
      const char* target = ares_dns_rr_get_str(rr, ARES_RR_CNAME_CNAME);
      expected = target != nullptr ? target : "";
    }
    ++index;
  }
  return __real_ares_parse_into_addrinfo(own.get(), cnameOnlyIsNoData, port, into);
}

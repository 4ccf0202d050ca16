// Owners of libcurl's handles: every user of libcurl holds them through these,
// so that each handle is freed by the call libcurl pairs with it.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace ddns::http {

struct EasyDelete {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDelete {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlDelete {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDelete {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDelete {
  void operator()(char* p) const { curl_free(p); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDelete>;
using MultiPtr = std::unique_ptr<CURLM, MultiDelete>;
using UrlPtr = std::unique_ptr<CURLU, UrlDelete>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDelete>;
using CurlString = std::unique_ptr<char, CurlStringDelete>;

}  // namespace ddns::http

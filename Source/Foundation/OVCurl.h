// libcurl, loaded when the first URL is loaded rather than when the library
// is: a program that never loads a URL does not pay for mapping libcurl and
// everything it links (TLS, SSH, LDAP, Kerberos ...).
//
// The system's libcurl is opened with dlopen on first use and its functions
// are reached through one table. The curl_* names used by the URL-loading
// code are macros that go through the table, so code is written against the
// ordinary libcurl interface (every option, CURLOPT_SSLCERT, CURLOPT_SSLKEY,
// CURLOPT_KEYPASSWD and CURLOPT_CAINFO included, passes through
// curl_easy_setopt unchanged). Call ov::curl::load() before the first
// curl_* call of a code path; every other curl_* call happens on handles
// made after it succeeded. A function libcurl is missing stays nullptr, and
// load() fails naming it.
//
// Include this header instead of <curl/curl.h>; a new libcurl function gets
// one table field, one line in OVCurl.cpp and one macro below.
#pragma once

#include <curl/curl.h>

#include <string>

namespace ov::curl {

struct Api {
  CURLcode (*global_init)(long flags);
  CURL *(*easy_init)(void);
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  void (*easy_cleanup)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  CURLM *(*multi_init)(void);
  CURLMcode (*multi_setopt)(CURLM *, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM *, CURL *);
  CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
  CURLMcode (*multi_socket_action)(CURLM *, curl_socket_t, int, int *);
  CURLMsg *(*multi_info_read)(CURLM *, int *);
  CURLMcode (*multi_cleanup)(CURLM *);
  CURLSH *(*share_init)(void);
  CURLSHcode (*share_setopt)(CURLSH *, CURLSHoption, ...);
  struct curl_slist *(*slist_append)(struct curl_slist *, const char *);
  void (*slist_free_all)(struct curl_slist *);
};

// Opens libcurl once (thread-safe) and answers whether every function was
// found; otherwise *why (when given) says what is missing.
bool load(std::string *why = nullptr);
// The table; valid once load() has answered true.
const Api &api();

} // namespace ov::curl

// <curl/curl.h> may define the variadic ones as type-checking macros.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_multi_setopt
#undef curl_share_setopt
#define curl_global_init (ov::curl::api().global_init)
#define curl_easy_init (ov::curl::api().easy_init)
#define curl_easy_setopt (ov::curl::api().easy_setopt)
#define curl_easy_getinfo (ov::curl::api().easy_getinfo)
#define curl_easy_cleanup (ov::curl::api().easy_cleanup)
#define curl_easy_strerror (ov::curl::api().easy_strerror)
#define curl_multi_init (ov::curl::api().multi_init)
#define curl_multi_setopt (ov::curl::api().multi_setopt)
#define curl_multi_add_handle (ov::curl::api().multi_add_handle)
#define curl_multi_remove_handle (ov::curl::api().multi_remove_handle)
#define curl_multi_socket_action (ov::curl::api().multi_socket_action)
#define curl_multi_info_read (ov::curl::api().multi_info_read)
#define curl_multi_cleanup (ov::curl::api().multi_cleanup)
#define curl_share_init (ov::curl::api().share_init)
#define curl_share_setopt (ov::curl::api().share_setopt)
#define curl_slist_append (ov::curl::api().slist_append)
#define curl_slist_free_all (ov::curl::api().slist_free_all)

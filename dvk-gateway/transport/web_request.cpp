/*
 * web_request.cpp - CWebRequest, the HTTP client for the parameter server's
 * REST interface over libcurl's easy interface. Each request makes and
 * cleans up its own handle; the body lands in the response map under
 * "Content", each header under its name.
 */
#include <curl/curl.h>
#include <string.h>

#include "dvk_transport.h"

CWebRequest g_WebRequest;

static size_t WriteCallback(char *data, size_t size, size_t count, void *user) {
    ResponseMap *response = static_cast<ResponseMap *>(user);
    size_t bytes = size * count;
    std::string &content = (*response)["Content"];
    // Returning less than was given ends the transfer with a write error.
    if (content.size() + bytes > CWebRequest::kMaxBodyBytes) return 0;
    content.append(data, bytes);
    return bytes;
}

static size_t HeaderCallback(char *data, size_t size, size_t count, void *user) {
    ResponseMap *response = static_cast<ResponseMap *>(user);
    size_t bytes = size * count;
    const char *colon = static_cast<const char *>(memchr(data, ':', bytes));
    if (colon != NULL) {
        size_t nameLength = static_cast<size_t>(colon - data);
        size_t rest = bytes - nameLength - 1;
        // The value is the rest of the line less its line end (two bytes).
        size_t valueLength = rest >= 2 ? rest - 2 : 0;
        (*response)[std::string(data, nameLength)] = std::string(colon + 1, valueLength);
    }
    return bytes;
}

static bool Perform(const char *function, const char *url, const char *payload,
                    ResponseMap *response) {
    if (response == NULL) return false;
    CURL *curl = curl_easy_init();
    if (curl == NULL) {
        PrintError("Error: CWebRequest::%s: Could not start CURL", function);
        return false;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // The parameter server is on loopback: a proxy from the environment
    // (http_proxy, all_proxy) would carry the boiler's writes off the board.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, response);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CWebRequest::kConnectTimeoutSeconds);
    struct curl_slist *headers = NULL;
    if (payload != NULL) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, CWebRequest::kPostTimeoutSeconds);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, CWebRequest::kGetTimeoutSeconds);
    }
    CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (result != CURLE_OK) {
        PrintError("Error: CWebRequest::%s: CURL Error: %s", function, curl_easy_strerror(result));
        curl_easy_cleanup(curl);
        return false;
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    if (code != 200) {
        PrintError("Error: CWebRequest::%s: HTTP Error, code=[%d]", function,
                   static_cast<int>(code));
        return false;
    }
    return true;
}

bool CWebRequest::SendGetRequest(const char *url, ResponseMap *response) {
    return Perform("SendGetRequest", url, NULL, response);
}

bool CWebRequest::SendPostRequest(const char *url, const char *payload, ResponseMap *response) {
    PrintMessage(Verbose, "SendPostRequest: url=[%s], payload=[%s]", url,
                 payload != NULL ? payload : "");
    return Perform("SendPostRequest", url, payload != NULL ? payload : "", response);
}

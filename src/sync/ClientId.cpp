/*
 * Derives the per-computer client identifier: FirstAdapterMacText finds a link-layer address,
 * FormatMacText renders its bytes as text, and MakeClientId hashes that exact text, so its
 * upper-case digits, dashes and trailing newline all change the identifier.
 */
#include "sync/ClientId.h"

#include <cstdio>

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

std::string MakeClientId(const std::string& macText) {
    Poco::MD5Engine md5;
    md5.update(macText);
    const std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
    // Of the 32 hex characters of the digest, positions 8 through 23 are kept.
    return hex.substr(8, 16);
}

std::string FormatMacText(const unsigned char bytes[6]) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X\n", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

std::string FirstAdapterMacText() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string text;
    // The loop ends at the first entry that produced text, so later interfaces are never looked
    // at.
    for (const ifaddrs* entry = list; entry && text.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        bool allZero = true;
        for (int i = 0; i < 6; ++i) allZero = allZero && link->sll_addr[i] == 0;
        if (!allZero) text = FormatMacText(link->sll_addr);
    }
    ::freeifaddrs(list);
    return text;
}

// The registered machines, their addresses, secrets and tokens, and the enrolment rules.
#pragma once

#include "dev_broker.h"

#include <QHash>
#include <QSet>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::dev {

// 9 to 12 ASCII digits, not starting with 0.
bool validAddress(const QString& address);

// Random text from the system's cryptographic source, URL-safe.
QString randomToken(int bytes);

class Registry {
public:
    using Clock = std::chrono::steady_clock;

    // The bearer token of a request and whose it is.
    struct Bearer {
        QString token;                // empty when the request carries none
        ClientInfo* client = nullptr; // set when the token was ever issued (valid or not)
        bool valid = false;           // issued, not revoked, not expired
    };

    ClientInfo* byUuid(const QString& uuid);
    const ClientInfo* byUuid(const QString& uuid) const;
    ClientInfo* byAddress(const QString& address); // the live client holding it
    // A live client holding this address, else the client with this install_uuid.
    ClientInfo* byRef(const QString& ref);
    QList<ClientInfo> all() const;

    // A fresh row for this install_uuid (replacing a removed one) with a new secret and no address.
    ClientInfo& create(const QString& uuid);
    void remove(ClientInfo& client); // keeps the row marked removed; its address is free again

    // Held by a live client other than `uuid`, or reserved.
    bool addressTaken(const QString& address, const QString& uuid) const;
    QString freeAddress() const; // a random 9-digit address nobody holds
    void reserve(const QString& address) { _reserved.insert(address); }
    void release(const QString& address) { _reserved.remove(address); }

    // The broker's clock, which tokens expire on; BrokerState sets it to the session clock.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    QString issueToken(const QString& uuid);
    Bearer bearer(const JournalEntry& request);
    void revoke(const QString& token);
    void revokeAll(const QString& uuid);
    std::chrono::seconds lifetime{3600};

    EnrollmentMode mode = EnrollmentMode::Open;
    QStringList keys;
    bool refuseReRegistration = false;

private:
    struct Token {
        QString uuid;
        Clock::time_point expires;
        bool revoked = false;
    };
    std::vector<std::unique_ptr<ClientInfo>> _clients;
    QHash<QString, Token> _tokens;
    QSet<QString> _reserved;
};

} // namespace vesk::dev

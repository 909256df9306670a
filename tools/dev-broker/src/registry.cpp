#include "registry.h"

#include <QRandomGenerator>

namespace vesk::dev {

bool validAddress(const QString& address) {
    if (address.size() < 9 || address.size() > 12 || address.startsWith(u'0')) return false;
    return std::all_of(address.begin(), address.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

ClientInfo* Registry::byUuid(const QString& uuid) {
    for (auto& client : _clients)
        if (client->installUuid == uuid) return client.get();
    return nullptr;
}

const ClientInfo* Registry::byUuid(const QString& uuid) const {
    return const_cast<Registry*>(this)->byUuid(uuid);
}

ClientInfo* Registry::byAddress(const QString& address) {
    for (auto& client : _clients)
        if (!client->removed && !address.isEmpty() && client->address == address) return client.get();
    return nullptr;
}

ClientInfo* Registry::byRef(const QString& ref) {
    if (ClientInfo* client = byAddress(ref)) return client;
    return byUuid(ref);
}

QList<ClientInfo> Registry::all() const {
    QList<ClientInfo> list;
    for (const auto& client : _clients)
        list << *client;
    return list;
}

ClientInfo& Registry::create(const QString& uuid) {
    std::erase_if(_clients, [&](const auto& c) { return c->installUuid == uuid; });
    auto client = std::make_unique<ClientInfo>();
    client->installUuid = uuid;
    client->secret = randomToken(32);
    _clients.push_back(std::move(client));
    return *_clients.back();
}

void Registry::remove(ClientInfo& client) {
    client.removed = true;
    revokeAll(client.installUuid);
}

bool Registry::addressTaken(const QString& address, const QString& uuid) const {
    if (_reserved.contains(address)) return true;
    return std::any_of(_clients.begin(), _clients.end(), [&](const auto& c) {
        return !c->removed && c->address == address && c->installUuid != uuid;
    });
}

QString Registry::freeAddress() const {
    auto* random = QRandomGenerator::system();
    for (;;) {
        const QString address = QString::number(random->bounded(100000000, 1000000000));
        if (!addressTaken(address, {})) return address;
    }
}

QString Registry::issueToken(const QString& uuid) {
    // Tokens long past their expiry can go; a late caller gets the same "unauthorized" without them.
    const auto at = now();
    _tokens.removeIf([&](const auto& it) { return it.value().expires + std::chrono::hours(1) < at; });
    const QString token = randomToken(32);
    _tokens.insert(token, {uuid, at + lifetime});
    return token;
}

Registry::Bearer Registry::bearer(const JournalEntry& request) {
    Bearer result;
    const QByteArray header = request.header("authorization").trimmed();
    if (!header.left(7).toLower().startsWith("bearer ")) return result;
    result.token = QString::fromUtf8(header.mid(7).trimmed());
    auto it = _tokens.constFind(result.token);
    if (it == _tokens.cend()) return result;
    result.client = byUuid(it->uuid);
    result.valid = result.client && !it->revoked && now() < it->expires;
    return result;
}

void Registry::revoke(const QString& token) {
    auto it = _tokens.find(token);
    if (it != _tokens.end()) it->revoked = true;
}

void Registry::revokeAll(const QString& uuid) {
    for (Token& token : _tokens)
        if (token.uuid == uuid) token.revoked = true;
}

} // namespace vesk::dev

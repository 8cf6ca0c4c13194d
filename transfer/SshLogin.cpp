#include "SshLogin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The default identities, in the order the log-in offers them.
const char* const KeyNames[] = {"id_ed25519", "id_ecdsa", "id_rsa"};

// A private key file is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxKeyFileSize = 64 * 1024;

const QByteArray MethodsLine = "SSH authentication methods available: ";

QByteArray readKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxKeyFileSize)
        return {};
    return file.readAll();
}

quint32 bigEndian32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// How many keys the agent at `path` holds, as its answer to a request for
// identities (SSH_AGENTC_REQUEST_IDENTITIES) says; 0 where none answers.
// An agent without keys would only cost a connection.
quint32 agentKeyCount(const QByteArray& path) {
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // A stuck agent must not hold the upload up.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    constexpr uchar RequestIdentities = 11, IdentitiesAnswer = 12;
    const uchar request[] = {0, 0, 0, 1, RequestIdentities};
    uchar answer[9];
    size_t got = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request)) {
        while (got < sizeof answer) {
            const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    close(fd);
    if (got < sizeof answer || answer[4] != IdentitiesAnswer)
        return 0;
    return bigEndian32(answer + 5);
}

// The cipher named in an "openssh-key-v1" body: "none" for a key kept in
// clear.
QByteArray opensshCipher(const QByteArray& body) {
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic) || body.size() < magic.size() + 4)
        return {};
    const quint32 length =
        bigEndian32(reinterpret_cast<const uchar*>(body.constData() + magic.size()));
    const qsizetype start = magic.size() + 4;
    if (length > quint32(body.size() - start))
        return {};
    return body.mid(start, qsizetype(length));
}

} // namespace

SshLogin::SshLogin(const QString& home, const QByteArray& agentSocket) {
    if (const quint32 keys = agentKeyCount(agentSocket); keys > 0) {
        steps_.append(
            {CURLSSH_AUTH_AGENT, {}, {}, QStringLiteral("the ssh-agent's keys (%1)").arg(keys)});
    }
    for (const char* name : KeyNames) {
        const QString path = home + QStringLiteral("/.ssh/") + QLatin1String(name);
        if (!OpensWithoutPassphrase(readKeyFile(path)))
            continue;
        const QString pub = path + QStringLiteral(".pub");
        steps_.append({CURLSSH_AUTH_PUBLICKEY, QFile::encodeName(path),
                       QFileInfo::exists(pub) ? QFile::encodeName(pub) : QByteArray(),
                       QStringLiteral("~/.ssh/") + QLatin1String(name)});
    }
    const long typed = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    // libcurl tries a key file first and the password next on the same
    // connection: the last key file needs no connection of its own.
    if (!steps_.isEmpty() && steps_.last().authTypes == CURLSSH_AUTH_PUBLICKEY) {
        steps_.last().authTypes |= typed;
        steps_.last().label += QStringLiteral(", the password");
    } else {
        steps_.append({typed, {}, {}, QStringLiteral("the password")});
    }
}

SshLogin SshLogin::ForUser() {
    return SshLogin(QDir::homePath(), qgetenv("SSH_AUTH_SOCK"));
}

void SshLogin::apply(CURL* handle) {
    const Step& step = steps_.at(current_);
    curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, step.authTypes);
    // An unset key file would make libcurl guess ~/.ssh/id_rsa, or id_rsa in
    // the working folder; only a planned step offers a key file.
    curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE,
                     step.privateKey.isEmpty() ? nullptr : step.privateKey.constData());
    curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE,
                     step.publicKey.isEmpty() ? nullptr : step.publicKey.constData());
}

bool SshLogin::retry(CURLcode rc) {
    if (settled_)
        return false;
    if (rc != CURLE_LOGIN_DENIED) {
        settled_ = true;
        return false;
    }
    tried_.append(steps_.at(current_).label);
    lastError_ = curl_easy_strerror(rc);
    if (current_ + 1 >= steps_.size())
        return false;
    // A server that named the methods it takes, public keys not among them,
    // goes straight to the password step: more keys would only cost
    // connections. That step is the last, and always there.
    const bool noKeys = !serverMethods_.isEmpty() && !serverMethods_.contains("publickey");
    do
        ++current_;
    while (noKeys && !(steps_.at(current_).authTypes & CURLSSH_AUTH_PASSWORD));
    return true;
}

QString SshLogin::failure() const {
    if (tried_.isEmpty())
        return {};
    QString text = QStringLiteral("SSH log-in refused; tried ") + tried_.join(QStringLiteral("; "));
    if (!serverMethods_.isEmpty())
        text += QStringLiteral("; the server accepts ") + QString::fromUtf8(serverMethods_);
    else
        text += QStringLiteral("; ") + QString::fromUtf8(lastError_);
    return text;
}

void SshLogin::noteText(const QByteArray& line) {
    if (line.startsWith(MethodsLine))
        serverMethods_ = line.mid(MethodsLine.size()).trimmed();
}

bool SshLogin::OpensWithoutPassphrase(const QByteArray& keyFile) {
    const QByteArray begin = "-----BEGIN ";
    const qsizetype start = keyFile.indexOf(begin);
    if (start < 0)
        return false;
    const qsizetype headerEnd = keyFile.indexOf('\n', start);
    if (headerEnd < 0)
        return false;
    const QByteArray header = keyFile.mid(start, headerEnd - start).trimmed();
    if (header == "-----BEGIN OPENSSH PRIVATE KEY-----") {
        const qsizetype end = keyFile.indexOf("-----END ", headerEnd);
        const QByteArray body =
            QByteArray::fromBase64(keyFile.mid(headerEnd, end < 0 ? -1 : end - headerEnd));
        return opensshCipher(body) == "none";
    }
    // PEM: PKCS#1 and SEC1 keys carry "Proc-Type: 4,ENCRYPTED" when
    // protected; PKCS#8 says so in its name.
    static const QByteArray clearKinds[] = {"RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY",
                                            "PRIVATE KEY"};
    for (const QByteArray& kind : clearKinds) {
        if (header == begin + kind + "-----")
            return !keyFile.contains("ENCRYPTED");
    }
    return false;
}

/*
 * Provides what the updater tests share: a small HTTP server with prepared answers, a signing key,
 * builders for archives and feeds, and a wait. The server runs on the Qt event loop of the test's
 * own thread, so it answers only while a test waits. A typical test builds an archive, signs it,
 * puts the signature into a feed and serves both from the server's address. Setup steps that fail,
 * such as listening, key generation or running tar, mostly throw, so a broken environment is not
 * mistaken for an updater result.
 */
#include "UpdaterTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>

#include "testing/ProcessRunner.h"
#include "updater/OrrowfellUpdateArchive.h"

namespace updater_testing {

TestHttpServer::TestHttpServer() {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // listener is bound to the local machine only.
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("test server cannot listen");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            // Each socket is freed once its connection ends, and by way of the event loop, since
            // it may still be in the middle of its own signal.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

std::string TestHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
}

// The path is compared as it stood in the request line, including any query. Requests for unknown
// paths are counted too, and a path never asked for gives 0.
int TestHttpServer::requestCount(const QByteArray& path) const {
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void TestHttpServer::answer(QTcpSocket* socket) {
    // A request can arrive in pieces over several readyRead signals, so the text is gathered per
    // socket until the blank line that ends the headers.
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    // "GET /feed.xml HTTP/1.1" split at spaces gives "/feed.xml" at index 1. This copy must be
    // taken before the erase below, which destroys the text that `request` refers to.
    QByteArray path = request.split(' ').value(1);
    pending_.erase(socket);
    ++counts_[path];
    auto it = routes_.find(path);
    Response response = it != routes_.end() ? it->second : Response{Response::whole, 404, "missing"};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    // Without this header the client can tell the end of the body only by the connection closing.
    if (response.mode != Response::withoutLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [k, v] : response.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    switch (response.mode) {
    case Response::whole:
        socket->write(response.body);
        // disconnectFromHost() closes only after the written data has gone out, so the body is not
        // cut off.
        socket->disconnectFromHost();
        break;
    case Response::truncated:
        // The header has announced the full length. A body of 100 bytes promises 100, sends 50 and
        // closes, which the client has to notice.
        socket->write(response.body.left(response.body.size() / 2));
        socket->disconnectFromHost();
        break;
    case Response::stalled:
        socket->write(response.body.left(100));  // and then nothing, the connection kept open
        break;
    case Response::withoutLength:
        socket->write(response.body);
        socket->disconnectFromHost();
        break;
    case Response::trickle: {
        // The timer is a child of the socket, so it stops and goes with it when the client hangs
        // up early.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The body is captured by copy because the response is gone when the first tick comes. The
        // position is shared so that it carries over from tick to tick.
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
            // The connection closes one tick after the last byte, and for an empty body on the
            // first tick.
            if (*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        // One byte every 50 milliseconds makes 20 bytes a second, so 100 bytes take about five
        // seconds: slow, but never silent for long.
        timer->start(50);
        break;
    }
    }
}

// Each object makes a fresh Ed25519 key pair in memory, so a signature from one object does not
// verify with the public key of another.
SigningKey::SigningKey() : key_(nullptr) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(ctx);
    key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::publicKeyBase64() const {
    // A raw Ed25519 public key is 32 bytes long. The length goes in as the buffer's size and comes
    // back as the bytes written.
    Bytes raw(32);
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw.data(), &length);
    return base64(raw);
}

// Signs a statement made of the version and the file's SHA-256, not the file itself. The same
// archive announced under another version therefore needs another signature.
std::string SigningKey::signUpdateBase64(const std::string& path, const std::string& version) const {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::string statement = orrowfell::update::signedUpdateStatement(version, orrowfell::update::sha256HexOfDescriptor(fd));
    ::close(fd);
    return signBase64(Bytes(statement.begin(), statement.end()));
}

// Signs the bare file bytes with no version in them, so the result differs from signUpdateBase64()
// for the same file.
std::string SigningKey::signFileBase64(const std::string& path) const {
    return signBase64(tamo::testing::readFileBytes(path));
}

std::string SigningKey::signBase64(const Bytes& data) const {
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest is null because Ed25519 does its own hashing and OpenSSL refuses a separate one.
    // It also has to sign in a single call, so the data is passed whole below.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
    EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    return base64(signature);
}

// Writes the key where the updater looks for it, creating the folder if needed. An existing file
// is overwritten, so tests can swap a good key for a bad one and back.
void shipMakersKey(const std::string& applicationFolder, const std::string& keyBase64) {
    std::filesystem::create_directories(applicationFolder + "/Resources");
    std::ofstream(applicationFolder + "/Resources/" + OrrowfellSoftwareUpdater::kPublicKeyFileName) << keyBase64 << "\n";
}

std::string base64(const Bytes& bytes) {
    // Every 3 bytes begun become 4 characters, plus one byte for the terminating zero that
    // EVP_EncodeBlock writes. For 32 bytes that is 4 * 11 + 1 = 45, and the resize below leaves
    // 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string md5Hex(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    std::string digest = orrowfell::update::md5HexOfDescriptor(fd);
    ::close(fd);
    return digest;
}

// The program writes its arguments to a temporary file and then renames it, so a test waiting for
// the marker never reads a half-written one. The version in the comment makes the programs of two
// releases differ.
std::string stubProgram(const std::string& marker, const std::string& version) {
    return "#!/bin/sh\n# Tamo " + version + "\necho \"$@\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" + marker +
           "'\n";
}

std::string buildUpdateArchive(const tamo::testing::TempDir& dir, const std::string& name, const std::string& marker,
                               const std::string& version) {
    // The staging folder carries the archive's name, so several archives can be built in one
    // temporary folder without mixing their files.
    std::string staging = dir.makeDir("staging-" + name);
    std::string program = dir.writeFile("staging-" + name + "/Tamo.app/Tamo", stubProgram(marker, version));
    ::chmod(program.c_str(), 0755);
    dir.writeFile("staging-" + name + "/Tamo.app/share/readme.txt", "Tamo " + version + "\n");
    std::string archive = dir / name;
    // With -C the member names start at "Tamo.app" and not at the staging path. The mode set above
    // goes into the archive, so the unpacked program can be run.
    auto result = tamo::testing::runProcess({"/usr/bin/tar", "-czf", archive, "-C", staging, "Tamo.app"});
    if (result.exitCode != 0) throw std::runtime_error("tar: " + result.output);
    return archive;
}

// Builds archives that tar would not readily make, with member names written exactly as given. The
// body decides the kind: "-> target" makes a symbolic link to "target", "/" alone a directory, and
// anything else an executable file with that content.
std::string buildRawArchive(const tamo::testing::TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& members) {
    std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
        "    args = sys.argv[2:]\n"
        "    for name, body in zip(args[0::2], args[1::2]):\n"
        "        info = tarfile.TarInfo(name)\n"
        "        if body.startswith('-> '):\n"
        "            info.type = tarfile.SYMTYPE; info.linkname = body[3:]; t.addfile(info)\n"
        "        elif body == '/':\n"
        "            info.type = tarfile.DIRTYPE; info.mode = 0o755; t.addfile(info)\n"
        "        else:\n"
        "            data = body.encode(); info.size = len(data); info.mode = 0o755; t.addfile(info, io.BytesIO(data))\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, dir / name};
    // Names and bodies go to the script as separate arguments in pairs, so they need no quoting
    // whatever they contain.
    for (const auto& [member, body] : members) {
        argv.push_back(member);
        argv.push_back(body);
    }
    auto result = tamo::testing::runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error("python tarfile: " + result.output);
    return dir / name;
}

QByteArray feedFor(const std::string& version, const std::string& archiveURL, const std::string& signature,
                   std::size_t length, const std::string& md5) {
    // The values are pasted into the XML as they are, so they must not contain quotes, ampersands
    // or angle brackets.
    std::string enclosure = "<enclosure url=\"" + archiveURL + "\" length=\"" + std::to_string(length) +
                            "\" type=\"application/x-gzip\" orrowfell:version=\"" + version + "\"";
    // An empty signature or checksum leaves the attribute out entirely, which is how a test gets
    // an unsigned feed or one without an MD5 sum.
    if (!signature.empty()) enclosure += " orrowfell:ed25519signature=\"" + signature + "\"";
    if (!md5.empty()) enclosure += " orrowfell:md5checksum=\"" + md5 + "\"";
    enclosure += "/>";
    // The description carries an image on a local address so that a test can tell whether the
    // release notes view tries to load it.
    std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<rss version=\"2.0\" xmlns:orrowfell=\"http://orrowfell.example/xml/updates\">\n<channel>\n"
                       "<title>Tamo</title>\n<item><title>Tamo " +
                       version + "</title><pubDate>Wed, 16 Dec 2026 10:00:00 +0000</pubDate>" +
                       "<description><![CDATA[<h2>What is new</h2><p>Faster copies.</p>"
                       "<img src=\"http://127.0.0.1:1/tracker.png\">]]></description>" +
                       enclosure + "</item>\n</channel>\n</rss>\n";
    return QByteArray::fromStdString(feed);
}

// The text must match a recorded call exactly, but may stand anywhere in the list, so the order of
// calls is not checked.
bool RecordingUserInterface::saw(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Runs the event loop while it waits, which the server and the updater need to make progress. It
// returns as soon as the condition holds, or false after 60 seconds.
bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

}  // namespace updater_testing

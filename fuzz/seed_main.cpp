/*
 * Writes the fuzz corpus into the one folder given on the command line: the session seeds first,
 * then the core seeds, each file going into a subfolder named after its fuzz target and reported
 * on stdout with its size. The exit status is 0 only when both writers report success.
 */
#include "seeds.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace vesk::fuzz {

void writeSeed(const QString& corpus, const char* target, const char* name, const QByteArray& bytes) {
    const QString folder = corpus + u'/' + QLatin1String(target);
    QDir().mkpath(folder);
    QFile file(folder + u'/' + QLatin1String(name));
    // Any existing file is truncated. A failed open or a short write stops the whole program with
    // status 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    std::printf("%s/%s: %lld bytes\n", target, name, qlonglong(bytes.size()));
}

} // namespace vesk::fuzz

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Any argument count other than one folder gives usage and status 2, before anything is
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    // Both writers run even if the first fails, because their results are combined only
    // afterwards.
    const bool sessions = vesk::fuzz::writeSessionSeeds(corpus);
    const bool core = vesk::fuzz::writeCoreSeeds(corpus);
    return sessions && core ? 0 : 1;
}

// The program that made the seeds under corpus/: real sessions between a host and a viewer, recorded on
// the wire, and documents and calls as the core itself writes and answers them. Run it once by hand,
// vesk_fuzz_seeds <fuzz/corpus>, when the protocol or the documents change.
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::fuzz {

// Writes one seed, corpus/<target>/<name>, replacing what was there.
void writeSeed(const QString& corpus, const char* target, const char* name, const QByteArray& bytes);

// The sessions: for each, what the host sent after its version line into viewer/, and what the viewer
// sent after its version line into host/. False when a session did not run as scripted.
bool writeSessionSeeds(const QString& corpus);
// Settings and identity documents into documents/, calls of every method into call/.
bool writeCoreSeeds(const QString& corpus);

} // namespace vesk::fuzz

// The core's per-user folders (and the machine-wide folder it reads an enrolment key from) pointed into a
// folder of the test's own, so that tests never touch the documents of whoever runs them. The variables
// are the platform's: XDG_CONFIG_HOME and XDG_DATA_HOME, or APPDATA, LOCALAPPDATA and PROGRAMDATA.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcessEnvironment>
#include <QString>
#include <utility>
#include <vector>

namespace vesk::test {

// Each variable with its folder under root ("config", "data", "machine").
inline std::vector<std::pair<const char*, QString>> userFolderVariables(const QString& root) {
    const auto under = [&](const char* name) {
        return QDir::toNativeSeparators(QDir(root).filePath(QString::fromLatin1(name)));
    };
#if defined(_WIN32)
    return {{"APPDATA", under("config")}, {"LOCALAPPDATA", under("data")}, {"PROGRAMDATA", under("machine")}};
#else
    return {{"XDG_CONFIG_HOME", under("config")}, {"XDG_DATA_HOME", under("data")}};
#endif
}

// The folder the core keeps settings.json in, under root.
inline QString configFolderUnder(const QString& root) {
#if defined(_WIN32)
    return QDir(root).filePath(QStringLiteral("config/VadeVizedev"));
#else
    return QDir(root).filePath(QStringLiteral("config/vadevizedev"));
#endif
}

// Sets the variables for this process while it lives, and puts back what was there before.
class UserFolders {
public:
    explicit UserFolders(const QString& root) {
        for (const auto& [name, folder] : userFolderVariables(root)) {
            _saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qputenv(name, folder.toUtf8());
        }
    }
    ~UserFolders() {
        for (const Saved& s : _saved)
            s.had ? qputenv(s.name, s.value) : qunsetenv(s.name);
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

private:
    struct Saved {
        const char* name;
        bool had;
        QByteArray value;
    };
    std::vector<Saved> _saved;
};

// The same folders for a child process.
inline void addUserFolders(QProcessEnvironment& env, const QString& root) {
    for (const auto& [name, folder] : userFolderVariables(root))
        env.insert(QString::fromLatin1(name), folder);
}

} // namespace vesk::test

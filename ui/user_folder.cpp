#include "ui/user_folder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <system_error>

namespace userfolder {

namespace {

std::filesystem::path fsPath(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString reason(const std::error_code& error) { return QString::fromLocal8Bit(error.message()); }

// Converting 126,000 stars takes a second or two; a converter that hangs must not keep the
// viewer from starting.
constexpr int kConverterTimeoutMs = 120000;

void convertStarList(const Sources& sources, const QString& target) {
    if (sources.starList.isEmpty() || !QFileInfo(sources.starList).isFile()) return;
    if (!QFileInfo(sources.converter).isExecutable()) return;
    QProcess converter;
    // A fixed argument list run without a shell: no name can change what is run.
    converter.setProgram(sources.converter);
    converter.setArguments(
        {QStringLiteral("--header"), QStringLiteral("-o"), target, sources.starList});
    converter.setStandardInputFile(QProcess::nullDevice());
    converter.setStandardOutputFile(QProcess::nullDevice());
    converter.setStandardErrorFile(QProcess::nullDevice());
    converter.start();
    if (!converter.waitForStarted()) return;
    if (!converter.waitForFinished(kConverterTimeoutMs)) {
        converter.kill();
        converter.waitForFinished();
    }
    if (converter.exitStatus() != QProcess::NormalExit || converter.exitCode() != 0)
        QFile::remove(target);
}

}  // namespace

QString location(const QString& xdgDataHome, const QString& home) {
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/starview3d"));
}

Outcome prepare(const QString& folder, const Sources& sources) {
    Outcome outcome;
    std::error_code error;
    const std::filesystem::path target = fsPath(folder);
    const auto status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) return outcome;
    const auto fail = [&outcome](const QString& message) {
        outcome.ok = false;
        outcome.message = message;
        return outcome;
    };
    if (std::filesystem::exists(status))
        return fail(QStringLiteral("The folder %1 cannot be made: %2.")
                        .arg(folder, reason(std::make_error_code(std::errc::file_exists))));

    const QString parent = QFileInfo(folder).absolutePath();
    std::filesystem::create_directories(fsPath(parent), error);
    if (error)
        return fail(QStringLiteral("The folder %1 cannot be made: %2.").arg(parent, reason(error)));

    QTemporaryDir staging(parent + QStringLiteral("/.starview3d-XXXXXX"));
    if (!staging.isValid())
        return fail(
            QStringLiteral("The folder %1 cannot be made: %2.").arg(folder, staging.errorString()));
    for (const char* name : {"StarData.txt", "Stella.txt"}) {
        const QString from = sources.sampleFolder + QLatin1Char('/') + QLatin1String(name);
        std::filesystem::copy_file(fsPath(from), fsPath(staging.filePath(QLatin1String(name))),
                                   error);
        if (error)
            return fail(QStringLiteral("The sample file %1 cannot be copied into %2: %3.")
                            .arg(from, folder, reason(error)));
    }
    convertStarList(sources, staging.filePath(QLatin1String(kConvertedList)));
    // The folder gets the usual permissions, not the private ones of a temporary folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::filesystem::permissions(fsPath(staging.path()),
                                 static_cast<std::filesystem::perms>(0777 & ~mask), error);

    std::filesystem::rename(fsPath(staging.path()), target, error);
    if (error) {
        // Another start made it meanwhile: that one is the user's folder now.
        if (std::filesystem::is_directory(target)) return outcome;
        return fail(QStringLiteral("The folder %1 cannot be made: %2.").arg(folder, reason(error)));
    }
    staging.setAutoRemove(false);
    outcome.made = true;
    return outcome;
}

}  // namespace userfolder

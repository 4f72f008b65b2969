/*
 * Builds the report: runs the diagnostics one after another and writes the entry tree each returns
 * into a zip below the application's data folder. generate_report() sets up the reporter, adds the
 * diagnostics in archive order and starts the build. A diagnostic that fails is logged and left
 * out, whereas a failure of the folder, the file or the archive ends the build with an error. The
 * archive handle belongs to a writer object that discards it unless the build is finished.
 */
#include "salvex_reporter/reporter.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <orvik_core/file.hpp>
#include <orvik_logger/logger.hpp>
#include <orvik_sysinfo/system_profile.hpp>

#include "run_program.hpp"
#include "salvex_reporter/diagnostics.hpp"

namespace salvex_reporter {

namespace {

// One row per error kind: the name serves debug(), the format serves to_string() and takes the
// error's detail as its one argument.
struct KindText {
    ReporterError::Kind kind;
    const char* name;
    const char* format;
};

constexpr KindText kTexts[] = {
    {ReporterError::Kind::BadAppIdentity, "BadAppIdentity", "{} is not a valid project identity"},
    {ReporterError::Kind::IO, "IO", "io error: {}"},
    {ReporterError::Kind::DiagnosisError, "DiagnosisError", "error while running the {} diagnosis"},
    {ReporterError::Kind::BundlingError, "BundlingError", "bundling error: {}"},
};
static_assert(std::size(kTexts) == 4);

const KindText& texts(ReporterError::Kind kind) {
    for (const auto& t : kTexts) {
        if (t.kind == kind) return t;
    }
    // Row 1 is the IO row, so a kind without a row reads as an io error. Keep that row in place
    // when reordering the table.
    return kTexts[1];
}

ReporterError io_error(const std::error_code& ec) {
    return {ReporterError::Kind::IO, orvik_core::os_error_text(ec)};
}

// The message belongs to the archive, so it is copied into the error here, before the writer's
// destructor can discard the archive.
ReporterError bundling_error(zip_t* archive) {
    return {ReporterError::Kind::BundlingError, zip_strerror(archive)};
}

/// Whether a file at or below `entry` has content: only those are written, so a folder with
/// nothing to show (no log files, only empty ones) leaves no entry either.
bool has_content(const Entry& entry) {
    if (entry.kind == Entry::Kind::File) return !entry.content.empty();
    // any_of over no children is false, so an empty directory has no content, and neither has a
    // tree whose files are all empty.
    return std::ranges::any_of(entry.children, has_content);
}

/// The archive writer of one build: adds entries, finishes or discards the file.
class ZipWriter {
  public:
    explicit ZipWriter(zip_t* archive, WallClock now) : archive_(archive), now_(std::move(now)) {}
    ~ZipWriter() {
        // Reached with a live handle on every early return of write_archive(): the pending changes
        // are dropped and the handle is freed.
        if (archive_ != nullptr) zip_discard(archive_);
    }
    // A copy would hold the same handle and discard it a second time.
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    std::expected<void, ReporterError> write(const std::string& diagnostic, const std::string& path,
                                             const Entry& entry) {
        if (entry.kind == Entry::Kind::Directory) {
            // Checked before the folder is added, since otherwise its entry would already be in
            // the archive when its children turn out to be empty.
            if (!has_content(entry)) {
                ORVIK_INFO(kTarget, "Skipping {}'s empty folder {}/", diagnostic, path);
                return {};
            }
            const zip_int64_t index = zip_dir_add(archive_, path.c_str(), ZIP_FL_ENC_UTF_8);
            if (index < 0) return std::unexpected(bundling_error(archive_));
            if (auto stamped = stamp(index); !stamped) return stamped;
            for (const Entry& child : entry.children) {
                // Children extend the path with "/", whatever the platform's separator: a file
                // "app.log" in "Logs" becomes "Logs/app.log".
                auto written = write(diagnostic, fmt::format("{}/{}", path, child.name), child);
                if (!written) return written;
            }
            return {};
        }
        if (entry.content.empty()) {
            ORVIK_INFO(kTarget, "Skipping {}'s empty output", diagnostic);
            return {};
        }
        // The source owns a copy until the archive is finished; libzip frees it.
        void* copy = std::malloc(entry.content.size());
        if (copy == nullptr) {
            return std::unexpected(
                ReporterError{ReporterError::Kind::BundlingError, "Malloc failure"});
        }
        std::memcpy(copy, entry.content.data(), entry.content.size());
        // The last argument hands the buffer to the source, which releases it with free(); that is
        // why it comes from malloc. If no source is made, the buffer is still ours and is freed
        // below.
        zip_source_t* source = zip_source_buffer(archive_, copy, entry.content.size(), 1);
        if (source == nullptr) {
            std::free(copy);
            return std::unexpected(bundling_error(archive_));
        }
        const zip_int64_t index =
            zip_file_add(archive_, path.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // The archive takes over the source only on success. After a failure it must be freed
        // here, which frees the copied content with it.
        if (index < 0) {
            zip_source_free(source);
            return std::unexpected(bundling_error(archive_));
        }
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0) {
            return std::unexpected(bundling_error(archive_));
        }
        return stamp(index);
    }

    std::expected<void, ReporterError> finish() {
        // libzip writes the file here. After a failure the handle stays valid, so its message can
        // be read and the destructor still discards it; after success it is gone and must be
        // cleared.
        if (zip_close(archive_) != 0) return std::unexpected(bundling_error(archive_));
        archive_ = nullptr;
        return {};
    }

  private:
    std::expected<void, ReporterError> stamp(zip_int64_t index) {
        // The clock is read anew for each entry, so times within one archive can differ.
        // archive_time() replaces those the zip format cannot hold.
        const auto when = static_cast<time_t>(detail::archive_time(now_()));
        if (zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), when, 0) != 0) {
            return std::unexpected(bundling_error(archive_));
        }
        return {};
    }

    zip_t* archive_;
    WallClock now_;
};

/// The end-of-central-directory record alone: a valid archive without entries.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

}  // namespace

std::string to_string(const ReporterError& e) {
    // The format is picked from the table at run time, hence fmt::runtime. A DiagnosisError with
    // detail "Logs" gives "error while running the Logs diagnosis".
    return fmt::format(fmt::runtime(texts(e.kind).format), e.detail);
}

std::string debug(const ReporterError& e) {
    return fmt::format("{}(\"{}\")", texts(e.kind).name, e.detail);
}

Entry Entry::file(std::string name, std::string content) {
    return Entry{Kind::File, std::move(name), std::move(content), {}};
}

Entry Entry::directory(std::string name, std::vector<Entry> children) {
    return Entry{Kind::Directory, std::move(name), {}, std::move(children)};
}

std::string time_stamp(std::chrono::system_clock::time_point t) {
    // Hyphens replace the colons of the time because Windows does not allow colons in file names.
    // Flooring drops the fraction %S would print: 07:08:09.750 ends up as "T07-08-09UTC".
    return fmt::format("{:%FT%H-%M-%S}UTC", std::chrono::floor<std::chrono::seconds>(t));
}

Reporter::Reporter(orvik_identity::AppIdentity identity, orvik_core::KnownFolders folders,
                   WallClock now)
    : identity_(identity), folders_(std::move(folders)), now_(std::move(now)) {
    // Replaces an empty clock, so now_ can be called without a check here and in the writer's
    // copy.
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

std::expected<Reporter, ReporterError> Reporter::create(orvik_identity::AppIdentity identity,
                                                        orvik_core::KnownFolders folders,
                                                        WallClock now) {
    // A missing local app data folder is reported as a bad identity too; without it data_folder()
    // would yield a relative path.
    if (identity == orvik_identity::AppIdentity::Unknown || folders.local_app_data.empty()) {
        return std::unexpected(ReporterError{ReporterError::Kind::BadAppIdentity,
                                             std::string(orvik_identity::debug(identity))});
    }
    return Reporter(identity, std::move(folders), std::move(now));
}

std::filesystem::path Reporter::data_folder() const {
    return folders_.local_app_data / std::string(identity_.organization()) /
           std::string(identity_.application()) / "data";
}

// Diagnostics run and are written in the order added. The pointer must not be null, as
// write_archive() dereferences it unchecked.
void Reporter::add(std::unique_ptr<Diagnostic> diagnostic) {
    diagnostics_.push_back(std::move(diagnostic));
}

std::expected<std::filesystem::path, ReporterError> Reporter::write_archive() {
    // Read once, so the folder and the file name inside it carry the same stamp.
    const std::string stamp = time_stamp(now_());
    const std::filesystem::path folder = data_folder() / "reports" / stamp;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(ec));

    const std::filesystem::path path =
        folder / fmt::format("{}_{}.zip", identity_.application(), stamp);
    // Creating the file first reports an unwritable place as an IO error before any diagnostic
    // runs; libzip itself would write only on closing.
    if (auto created = detail::create_or_truncate(path); !created) {
        return std::unexpected(io_error(created.error()));
    }
    int zip_error_code = 0;
    zip_t* archive =
        zip_open(detail::utf8_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error_code);
    if (archive == nullptr) {
        // Without an archive there is no handle to ask, so the text comes from the bare code. It
        // is copied into the failure before zip_error_fini() can release it.
        zip_error_t error;
        zip_error_init_with_code(&error, zip_error_code);
        ReporterError failure{ReporterError::Kind::BundlingError, zip_error_strerror(&error)};
        zip_error_fini(&error);
        return std::unexpected(failure);
    }
    ZipWriter writer(archive, now_);

    for (const auto& diagnostic : diagnostics_) {
        const std::string name = diagnostic->name();
        ORVIK_INFO(kTarget, "About to run the {} diagnostic", name);
        auto entry = diagnostic->run(*this);
        if (!entry) {
            ORVIK_ERROR(kTarget, "The {} diagnostic failed: {}, continuing...", name,
                        to_string(entry.error()));
            continue;
        }
        auto written = writer.write(name, entry->name, *entry);
        // Unlike a failed diagnostic, a failed write ends the build, and the writer's destructor
        // discards what was added.
        if (!written) return std::unexpected(written.error());
    }
    if (auto finished = writer.finish(); !finished) return std::unexpected(finished.error());

    // The archive writer removes an archive without entries; keep an empty one instead, so the
    // returned path always names a file.
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream empty(path, std::ios::binary | std::ios::trunc);
        empty.write(kEmptyArchive, sizeof kEmptyArchive);
        if (!empty) {
            return std::unexpected(io_error(std::make_error_code(std::errc::io_error)));
        }
    }
    return path;
}

std::expected<std::filesystem::path, ReporterError> generate_report(
    orvik_identity::AppIdentity identity, ReportSources sources) {
    auto reporter = Reporter::create(identity, std::move(sources.folders), std::move(sources.now));
    if (!reporter) return std::unexpected(reporter.error());
    // Added first, so a successful hardware report is the archive's first entry; the Windows test
    // reads it at index 0.
    reporter->add(diagnostics::os_system_profile(std::move(sources.program)));
    reporter->add(diagnostics::logs());
    // Without a collector of its own the profile lists the monitors of the displays given.
    auto profile = std::move(sources.profile);
    // The closure copies the displays pointer, so the move into monitor_edids() below does not
    // empty it. Without displays the collector gets null and no EDID diagnostic is added.
    if (!profile)
        profile = [displays = sources.displays] {
            return orvik_sysinfo::platform_system_profile(displays);
        };
    reporter->add(diagnostics::system_profile_json(std::move(profile)));
    if (sources.displays) reporter->add(diagnostics::monitor_edids(std::move(sources.displays)));
    return reporter->write_archive();
}

}  // namespace salvex_reporter

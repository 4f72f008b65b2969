/*
 * Collects the parts of a report through chained setters and joins them with a newly collected
 * system profile in build. App and user must be set before build, while unset contents raise no
 * error. The builder keeps only a pointer to the caller's profile, which must therefore outlive
 * it.
 */
#include "orvik_reporting/orvik_report.hpp"

namespace orvik_reporting::orvik_report {

ReportBuilder::ReportBuilder(orvik_sysinfo::SystemProfile& profile, Now now)
    : profile_(&profile), now_(std::move(now)) {
    if (!now_)
        now_ = [] {
            return std::chrono::time_point_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now());
        };
}

ReportBuilder& ReportBuilder::report_type(std::string type) {
    report_type_ = std::move(type);
    return *this;
}

ReportBuilder& ReportBuilder::app(AppInfo app) {
    app_ = std::move(app);
    return *this;
}

ReportBuilder& ReportBuilder::user(UserInfo user) {
    user_ = std::move(user);
    return *this;
}

ReportBuilder& ReportBuilder::contents(ReportContents contents) {
    contents_ = std::move(contents);
    return *this;
}

std::expected<Report, ReportError> ReportBuilder::build() const {
    if (!app_)
        return std::unexpected(ReportError{ReportError::Kind::MissingRequiredData, "app", {}});
    if (!user_)
        return std::unexpected(ReportError{ReportError::Kind::MissingRequiredData, "user", {}});
    // The checks above come first, so a missing part is reported without collecting a profile. The
    // set parts are copied below, so the builder can build again.
    auto profile = profile_->collect();
    if (!profile)
        return std::unexpected(ReportError{ReportError::Kind::SysinfoError, {}, profile.error()});

    Report report;
    report.report_type = report_type_;
    report.app = *app_;
    report.user = *user_;
    report.os = std::move(profile->os);
    report.machine = std::move(profile->machine);
    report.contents = contents_;
    report.report_date = now_();  // stamped last: the time the report was complete
    return report;
}

}  // namespace orvik_reporting::orvik_report

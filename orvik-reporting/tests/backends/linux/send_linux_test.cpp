// Upload tests that need what only the Linux build has: a TLS service whose certificate the
// client may distrust, and the Linux collector of the host's profile.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "nyra_test_support/portable.hpp"
#include "orvik_sysinfo/linux.hpp"
#include "upload.hpp"

namespace orvik_reporting::orvik_report {
namespace {

TEST_F(Upload, UntrustedCertificateIsServerError) {
    // Same service, but the client trusts only the system's authorities.
    ReportClient untrusting(service_.base_url(), kKey,
                            std::make_shared<orvik_http::SystemHttpPost>(
                                orvik_http::SystemHttpPost::Timeouts{10s, 30s}));
    orvik_logger::ScopedCapture capture;
    const auto answer = untrusting.send(error_report());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, ReportError::Kind::ServerError);
    EXPECT_TRUE(service_.received().empty());
    expect_key_hidden(capture, answer.error());
}

// The host's own files feed every report; bytes in them that are not UTF-8 must not cost the
// report.
TEST_F(Upload, ProfileWithBytesThatAreNotUtf8IsSerializedAndUploaded) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("orvik-report-profile-" + std::to_string(nyra_test_support::process_id()));
    std::filesystem::remove_all(root);
    const auto write = [&](const std::string& absolute, const std::string& content) {
        const auto file = root / std::filesystem::path(absolute).relative_path();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    };
    write("/etc/os-release", "NAME=\"Debian \xFF\"\nVERSION_ID=\"12\"\n");
    write("/proc/cpuinfo", "processor\t: 0\nvendor_id\t: Genuine\xC0\xAF\nmodel name\t: i5\n");
    write("/sys/class/dmi/id/sys_vendor", "LEN\xFFOVO\n");
    write("/sys/class/dmi/id/product_name", "20XW\xED\xA0\x80\n");
    orvik_sysinfo::os::linux_os::LinuxSystemProfile host(root, {{"6.1.0\xE2\x82", "x86_64"}});

    ReportBuilder builder(host, [] { return Timestamp{} + 1700000000s; });
    builder.app({std::nullopt, "Nyra Integrity", "0.21.8"})
        .user({"u-1", "Ada", "ada@example.com"})
        .contents(NyraError{"boom"});
    const auto report = builder.build();
    std::filesystem::remove_all(root);
    ASSERT_TRUE(report.has_value()) << debug(report.error());
    const auto json = serialize(*report);
    ASSERT_TRUE(json.has_value()) << debug(json.error());

    const auto answer = client(service_.base_url()).send(*report);
    ASSERT_TRUE(answer.has_value()) << debug(answer.error());
    const auto received = service_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, *json);
    const auto sent = nlohmann::json::parse(received[0].body);
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_EQ(sent["os"]["name"], "Debian " + r);
    EXPECT_EQ(sent["os"]["build"], "6.1.0" + r);
    EXPECT_EQ(sent["machine"]["manufacturer"], "LEN" + r + "OVO");
    EXPECT_EQ(sent["machine"]["model"], "20XW" + r + r + r);
    EXPECT_EQ(sent["machine"]["cpu_info"]["manufacturer"], "Genuine" + r + r);
}

}  // namespace
}  // namespace orvik_reporting::orvik_report

#pragma once

#include <string>

namespace tavlo::test {

// A self-signed certificate and its key, as PEM files.
struct TestCertificate {
    std::string certFile;
    std::string keyFile;
};

// Makes a self-signed certificate for "localhost" and 127.0.0.1 (or for
// the names of `altNames`) into `folder` with the openssl command line:
//   openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=<commonName>
//     -addext subjectAltName=<altNames> -days 2
//     -keyout <folder>/<name>.key -out <folder>/<name>.pem
// False when openssl is missing or fails.
bool MakeTestCertificate(const std::string& folder, TestCertificate& out, const std::string& name = "server",
                         const std::string& commonName = "localhost",
                         const std::string& altNames = "IP:127.0.0.1,DNS:localhost");

}  // namespace tavlo::test

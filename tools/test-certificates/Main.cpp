// norvane-test-certificates: makes, with OpenSSL, the certificates the tests' TLS servers show: a
// test authority, and server certificates for 127.0.0.1 and localhost that are valid, expired,
// for another host, self-signed, or signed by an authority nobody trusts. Each is written as
// NAME.pem with its key in NAME.key. Only authority.pem is ever to be trusted, and only by the
// test builds.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype (&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype (&X509_free)>;

constexpr long day = 24 * 60 * 60;
/** Long enough that a build folder never outlives its certificates. */
constexpr long validity = 10 * 365 * day;

void require (bool condition, const char* what)
{
    if (! condition)
        throw std::runtime_error (std::string ("cannot make the test certificates: ") + what);
}

Key newKey()
{
    Key key (EVP_EC_gen ("P-256"), EVP_PKEY_free);
    require (key != nullptr, "key");
    return key;
}

void addExtension (X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb (&context);
    X509V3_set_ctx (&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, decltype (&X509_EXTENSION_free)> extension (X509V3_EXT_conf_nid (nullptr,
                                                                                                           &context,
                                                                                                           nid, value),
                                                                                      X509_EXTENSION_free);
    require (extension != nullptr && X509_add_ext (certificate, extension.get(), -1) == 1, "extension");
}

/** A certificate for the subject's key, valid from notBefore to notAfter seconds from now, signed
    by the issuer (itself when issuer is null). hosts: the subjectAltName value, or empty for an
    authority. */
Certificate newCertificate (const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long notBefore,
                            long notAfter, const char* hosts, long serial)
{
    Certificate certificate (X509_new(), X509_free);
    require (certificate != nullptr, "certificate");
    auto* c = certificate.get();
    X509_set_version (c, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (c), serial);
    X509_gmtime_adj (X509_getm_notBefore (c), notBefore);
    X509_gmtime_adj (X509_getm_notAfter (c), notAfter);
    X509_set_pubkey (c, key);

    auto* name = X509_get_subject_name (c);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName), -1, -1,
                                0);
    X509_set_issuer_name (c, issuer != nullptr ? X509_get_subject_name (issuer) : name);

    auto* signer = issuer != nullptr ? issuer : c;

    if (*hosts == '\0')
    {
        addExtension (c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension (c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension (c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension (c, signer, NID_ext_key_usage, "serverAuth");
        addExtension (c, signer, NID_subject_alt_name, hosts);
    }

    addExtension (c, signer, NID_subject_key_identifier, "hash");
    require (X509_sign (c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

void writePem (const std::filesystem::path& file, X509* certificate)
{
    const std::unique_ptr<FILE, decltype (&fclose)> out (fopen (file.c_str(), "w"), fclose);
    require (out != nullptr && PEM_write_X509 (out.get(), certificate) == 1, "certificate file");
}

void writePem (const std::filesystem::path& file, EVP_PKEY* key)
{
    const std::unique_ptr<FILE, decltype (&fclose)> out (fopen (file.c_str(), "w"), fclose);
    require (out != nullptr && PEM_write_PrivateKey (out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
             "key file");
}
void writeCertificates (const std::filesystem::path& folder)
{
    // Wine's WinINet matches a certificate's DNS names only, never its IP addresses, so 127.0.0.1
    // is named a second time as a DNS name for the tests under Wine. Their origin cannot name
    // localhost instead: Wine asks the system's resolver, which knows localhost only where the
    // hosts file names it.
    const char* const loopback = "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1";
    const auto authorityKey = newKey(), strangerKey = newKey(), serverKey = newKey();
    const auto trusted =
        newCertificate ("Norvane Test Authority", authorityKey.get(), nullptr, nullptr, -day, validity, "", 1);
    const auto stranger =
        newCertificate ("Untrusted Test Authority", strangerKey.get(), nullptr, nullptr, -day, validity, "", 2);
    writePem (folder / "authority.pem", trusted.get());

    const auto write = [&] (const char* name, const Certificate& certificate)
    {
        writePem (folder / (std::string (name) + ".pem"), certificate.get());
        writePem (folder / (std::string (name) + ".key"), serverKey.get());
    };

    write ("server", newCertificate ("127.0.0.1", serverKey.get(), trusted.get(), authorityKey.get(), -day, validity,
                                     loopback, 10));
    write ("expired", newCertificate ("127.0.0.1", serverKey.get(), trusted.get(), authorityKey.get(), -30 * day, -day,
                                      loopback, 11));
    write ("other-host", newCertificate ("releases.example.invalid", serverKey.get(), trusted.get(), authorityKey.get(),
                                         -day, validity, "DNS:releases.example.invalid", 12));
    write ("self-signed",
           newCertificate ("127.0.0.1", serverKey.get(), nullptr, nullptr, -day, validity, loopback, 13));
    write ("unknown-authority", newCertificate ("127.0.0.1", serverKey.get(), stranger.get(), strangerKey.get(), -day,
                                                validity, loopback, 14));
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: norvane-test-certificates FOLDER\n";
        return 2;
    }

    try
    {
        std::filesystem::create_directories (argv[1]);
        writeCertificates (argv[1]);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

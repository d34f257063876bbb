#include "cli/Exit.h"

namespace vesk_cli {

namespace {

struct Row {
    Result result;
    ResultInfo info;
};

constexpr Row kResults[] = {
    {Result::Ok, {0, "Ok", Exit::Ok}},
    {Result::GoodSignature, {1, "Good Signature", Exit::Ok}},
    {Result::BadSignature, {2, "Bad Signature", Exit::BadSignature}},
    {Result::NotChecked, {3, "Signature Not Checked", Exit::UnknownSigner}},
    {Result::SignerMissing, {4, "No Good Signature By The Signer Required", Exit::SignerMissing}},
    {Result::PubringError, {-1, "Error in Pubring.pgp", Exit::Failure}},
    {Result::SecringError, {-2, "Error in Secring.pgp", Exit::Failure}},
    {Result::InputError, {-3, "Error in Input File", Exit::Failure}},
    {Result::OutputError, {-4, "Error in Output File", Exit::Failure}},
    {Result::PublicKeyNotFound, {-5, "Public Key not found", Exit::Failure}},
    {Result::SecretKeyNotFound, {-6, "Secret Key not found", Exit::Failure}},
    {Result::KeyMissing, {-7, "Key missing", Exit::Failure}},
    {Result::NotPgp, {-8, "Not PGP format", Exit::Failure}},
    {Result::Corrupt, {-9, "PGP corrupt", Exit::Failure}},
    {Result::WrongPassPhrase, {-10, "Wrong Password Phrase", Exit::Failure}},
    {Result::NoSignature, {5, "No Signature", Exit::Failure}},
    {Result::InputNotFound, {-90, "Input string not found", Exit::Failure}},
    {Result::InputFileNotFound, {-91, "Input file not found", Exit::Failure}},
    {Result::Failed, {-99, "Failed", Exit::Failure}},
};

}  // namespace

const ResultInfo& Describe(Result r) {
    for (const Row& row : kResults)
        if (row.result == r) return row.info;
    return kResults[sizeof kResults / sizeof kResults[0] - 1].info;
}

}  // namespace vesk_cli

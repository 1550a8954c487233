// Input: any file a person might pick in the import dialog. The CSV reader must answer every
// one with rows or a message naming a line, rows written back with Csv::line must read back
// the same, and planning the import (format, mapping, duplicates) must never fail otherwise.

#include "services/csv_reader.h"
#include "services/vault_import.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "fuzz_csv: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    auto read = Csv::read(bytes);
    if (const Csv::Failure *failure = std::get_if<Csv::Failure>(&read)) {
        if (failure->line < 1 ||
            !failure->message.startsWith(QStringLiteral("Line %1: ").arg(failure->line)))
            broken("a failure that names no line");
    } else {
        int previous = 0;
        for (const Csv::Row &row : std::get<QList<Csv::Row>>(read)) {
            if (row.line <= previous)
                broken("rows out of line order");
            previous = row.line;
            // A row of one empty cell is written as a blank line, which is no row.
            if (row.cells.size() == 1 && row.cells.first().isEmpty())
                continue;
            auto again = Csv::parse(Csv::line(row.cells));
            const auto *rows = std::get_if<QList<Csv::Row>>(&again);
            if (!rows || rows->size() != 1 || rows->first().cells != row.cells)
                broken("a row written back reads differently");
        }
    }

    auto plan = VaultImport::plan(bytes, {});
    if (const auto *p = std::get_if<VaultImport::Plan>(&plan)) {
        if (p->format.isEmpty() || p->duplicates < 0 || p->totpDropped < 0 ||
            p->totpDropped > p->entries.size())
            broken("a plan with impossible figures");
        for (const PasswordEntry &entry : p->entries) {
            if (entry.siteName().isEmpty())
                broken("an entry without a site name");
        }
    } else if (std::get<QString>(plan).isEmpty()) {
        broken("a refusal without words");
    }
    return 0;
}

/*
 * Builds small PDF files in memory, with synthetic pages to fill them. The helpers at the end
 * produce page descriptions, a page of seeded prose or a page covered by one JPEG, and the caller
 * gathers these in a fixture whose build() turns them into the bytes of a file. Random content
 * comes from seeds passed by the caller, so the same arguments draw the same page again. Boxes are
 * in points with the origin at the lower left, as PDF has it, while scans are drawn in pixels from
 * the top.
 */
#pragma once

// PDF documents written here object by object, so that boxes, rotation,
// fonts, images, outlines, links and signatures are exactly what a test
// needs: text pages in a standard font, scanned pages as one JPEG each.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace pelmar::test {

// The JPEG goes into the file untouched, and these fields become its image dictionary, so size and
// colour must agree with what the JPEG holds.
struct PdfFixtureImage {
    QByteArray jpeg;
    int width = 0;
    int height = 0;
    bool grey = false;
};

struct PdfFixturePage {
    QRectF mediaBox{0, 0, 612, 792};  // x, y of the lower-left corner, then the size, in points
    // Degrees clockwise, written out as given; PDF accepts multiples of 90 here.
    int rotate = 0;
    QByteArray content;                   // the page's content stream, stored uncompressed
    std::vector<PdfFixtureImage> images;  // /Im0, /Im1 … in the page's resources
    bool link = false;                    // a link annotation to a web address
};

struct PdfFixture {
    std::vector<PdfFixturePage> pages;
    bool outline = false;    // one outline entry to the first page
    bool signature = false;  // a signed signature field

    // Bodies are collected first and laid out afterwards, because the cross-reference table needs
    // the byte position of each object. With no pages the result has an empty page tree, and
    // outline and signature are left out since both refer to the first page.
    QByteArray build() const {
        std::vector<QByteArray> objects;  // object n + 1 at index n
        // Returns the object's number, which is its index plus one. Numbers are handed out by
        // position, so nothing may be removed or inserted in between later on.
        const auto add = [&objects](QByteArray body) {
            objects.push_back(std::move(body));
            return int(objects.size());
        };
        const auto ref = [](int n) { return QByteArray::number(n) + " 0 R"; };
        const auto stream = [](const QByteArray& dict, const QByteArray& data) {
            // /Length counts the data alone; the line break before endstream is not part of it.
            return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
                   "\nendstream";
        };
        // Reserved as empty bodies, numbers 1 and 2, because pages name their parent before the
        // list of kids is known. Both are filled in below.
        const int catalog = add({}), pagesTree = add({});
        const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        QByteArray kids;
        std::vector<int> pageIds;
        for (const PdfFixturePage& page : pages) {
            // Content and images are added before the page that refers to them: a first page with
            // one image gets content 4, image 5 and page 6, after the font at 3.
            const int content = add(stream("", page.content));
            QByteArray xobjects;
            for (std::size_t i = 0; i < page.images.size(); ++i) {
                const PdfFixtureImage& image = page.images[i];
                const int id = add(stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(image.width) +
                                              " /Height " + QByteArray::number(image.height) + " /ColorSpace " +
                                              (image.grey ? "/DeviceGray" : "/DeviceRGB") +
                                              " /BitsPerComponent 8 /Filter /DCTDecode",
                                          image.jpeg));
                xobjects += " /Im" + QByteArray::number(qsizetype(i)) + " " + ref(id);
            }
            const QRectF& b = page.mediaBox;
            // PDF wants two corners, not a corner and a size: a box at (10, 20) of 600 x 700
            // becomes [10 20 610 720]. number() keeps six significant digits.
            QByteArray dict = "<< /Type /Page /Parent " + ref(pagesTree) + " /MediaBox [" + QByteArray::number(b.x()) +
                              " " + QByteArray::number(b.y()) + " " + QByteArray::number(b.x() + b.width()) + " " +
                              QByteArray::number(b.y() + b.height()) + "] /Contents " + ref(content) +
                              " /Resources << /Font << /F1 " + ref(font) + " >> /XObject <<" + xobjects + " >> >>";
            if (page.rotate) dict += " /Rotate " + QByteArray::number(page.rotate);
            if (page.link)
                dict += " /Annots [<< /Type /Annot /Subtype /Link /Rect [" + QByteArray::number(b.x() + 50) + " " +
                        QByteArray::number(b.y() + 50) + " " + QByteArray::number(b.x() + 250) + " " +
                        QByteArray::number(b.y() + 80) +
                        "] /Border [0 0 0] /A << /S /URI /URI (https://example.org/) >> >>]";
            pageIds.push_back(add(dict + " >>"));
            kids += " " + ref(pageIds.back());
        }
        objects[std::size_t(pagesTree - 1)] =
            "<< /Type /Pages /Kids [" + kids + " ] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>";
        QByteArray root = "<< /Type /Catalog /Pages " + ref(pagesTree);
        if (outline && !pageIds.empty()) {
            // The same reservation again: the entry names its parent, and the parent names the
            // entry.
            const int outlines = add({});
            const int item = add("<< /Title (Chapter One) /Parent " + ref(outlines) + " /Dest [" + ref(pageIds[0]) +
                                 " /Fit] >>");
            objects[std::size_t(outlines - 1)] =
                "<< /Type /Outlines /First " + ref(item) + " /Last " + ref(item) + " /Count 1 >>";
            root += " /Outlines " + ref(outlines);
        }
        if (signature && !pageIds.empty()) {
            const int value = add("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                                  "/ByteRange [0 0 0 0] /Contents <" + QByteArray(64, '0') + "> >>");
            const int field = add("<< /FT /Sig /T (Signature1) /V " + ref(value) +
                                  " /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P " + ref(pageIds[0]) + " >>");
            root += " /AcroForm << /Fields [" + ref(field) + "] >>";
        }
        objects[std::size_t(catalog - 1)] = root + " >>";

        // The four bytes above 127 in the second line's comment tell other programs that the file
        // is binary.
        QByteArray pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        std::vector<qsizetype> offsets;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Taken before the object is appended, so it points at the first digit of "n 0 obj".
            // The first object starts at 15, after header lines of 9 and 6 bytes.
            offsets.push_back(pdf.size());
            pdf += QByteArray::number(qsizetype(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        // Entry 0 is the head of the free list, which is why the count here and /Size are one more
        // than the number of objects.
        pdf += "xref\n0 " + QByteArray::number(qsizetype(objects.size() + 1)) + "\n0000000000 65535 f \n";
        // Entries must be exactly 20 bytes, as readers find them by multiplying; the space before
        // the line break makes up the length. Offset 15 is written as 0000000015.
        for (const qsizetype offset : offsets) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size() + 1)) + " /Root " + ref(catalog) +
               " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return pdf;
    }
};

// A content stream writing `lines` in 11-point Helvetica from the top left
// of a box at (x, y) of height h.
inline QByteArray textContent(const QStringList& lines, double x = 0, double y = 0, double h = 792) {
    // The first baseline lies 72 points below the top edge and each T* goes down 14 more. Forty
    // lines in a 792-point box run from 720 to 174; nothing wraps or starts a new page.
    QByteArray content = "BT /F1 11 Tf 14 TL " + QByteArray::number(x + 72) + " " + QByteArray::number(y + h - 72) +
                         " Td\n";
    for (const QString& line : lines) {
        QByteArray escaped = line.toLatin1();
        // Backslashes go first, or those added before the parentheses would be doubled and the
        // parentheses would end or nest the string.
        escaped.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        content += "(" + escaped + ") Tj T*\n";
    }
    return content + "ET\n";
}

// A few paragraphs of plain prose, different on every page.
inline QStringList prose(int page, int lines = 40) {
    static const char* words[] = {"the", "quarterly", "report", "shows", "steady", "growth", "in", "every",
                                  "region", "while", "costs", "remained", "within", "budget", "and", "teams",
                                  "delivered", "their", "projects", "on", "time", "with", "care"};
    QRandomGenerator rng(quint32(page + 1));
    QStringList out;
    for (int l = 0; l < lines; ++l) {
        // Words are added until 78 characters are reached, so a trimmed line has 77 to 86.
        QString line;
        while (line.size() < 78) line += QString::fromLatin1(words[rng.bounded(int(std::size(words)))]) + u' ';
        out << line.trimmed();
    }
    return out;
}

// A scanned page: off-white paper with grain and rows of dark word shapes,
// `width` x `height` pixels.
inline QImage scannedPage(int width, int height, quint32 seed, bool grey = false) {
    QImage image(width, height, QImage::Format_RGB32);
    // Grain from a plain xorshift: this runs unoptimised in the tests.
    quint32 state = seed * 2654435761u + 1;
    // Each channel leaves room for the grain's 0 to 9, so the addition below never carries into
    // the next one.
    const QRgb paper = grey ? qRgb(236, 236, 236) : qRgb(240, 236, 226);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // These shifts can't leave a state of zero; the + 1 above starts seed 0 at 1 instead.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            row[x] = paper + (state % 10) * 0x010101u;
        }
    }
    QRandomGenerator rng(seed);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double line = height / 44.0;
    for (double y = height * 0.08; y < height * 0.9; y += line) {
        // Words are 2 to 8 percent of the width. Starting one before 88 percent leaves at least 2
        // percent up to the right margin at 90, so the clipped width stays positive.
        for (double x = width * 0.1; x < width * 0.88;) {
            const double word = width * (0.02 + rng.bounded(0.06));
            p.fillRect(QRectF(x, y, std::min(word, width * 0.9 - x), line * 0.45), QColor(40, 40, 48));
            x += word + width * 0.012;
        }
    }
    return image;
}

inline QByteArray jpegOf(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A page of the box holding one scan of `dpi` drawn over all of it.
inline PdfFixturePage scanPage(QRectF box, int dpi, quint32 seed, int rotate = 0, bool grey = false) {
    // Points to pixels, 72 points to the inch, rounded down: 612 x 792 at 150 dpi gives 1275 x
    // 1650.
    const int w = int(box.width() * dpi / 72), h = int(box.height() * dpi / 72);
    const QImage scan = scannedPage(w, h, seed, grey);
    PdfFixturePage page;
    page.mediaBox = box;
    page.rotate = rotate;
    // A grey scan is converted first so that the JPEG has a single channel, matching /DeviceGray.
    page.images.push_back({jpegOf(grey ? scan.convertToFormat(QImage::Format_Grayscale8) : scan, 90), w, h, grey});
    // PDF draws an image into a unit square, so the matrix scales it to the box and moves it to
    // the box's corner, which need not be (0, 0).
    page.content = "q " + QByteArray::number(box.width()) + " 0 0 " + QByteArray::number(box.height()) + " " +
                   QByteArray::number(box.x()) + " " + QByteArray::number(box.y()) + " cm /Im0 Do Q\n";
    return page;
}

// Relies on the default box and textContent's default height both being 792 points high.
inline PdfFixturePage textPage(int number) {
    PdfFixturePage page;
    page.content = textContent(prose(number));
    return page;
}

}  // namespace pelmar::test

// qpdf 11: its own pointers are std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include "compress/modules/pdfcompress/PdfRewrite.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <cmath>
#include <map>
#include <mutex>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace pelmar::PdfRewrite {

namespace {

// Form XObjects inside form XObjects deeper than this are not followed.
constexpr int kFormDepth = 12;
// Images beyond this are left alone rather than decoded.
constexpr std::int64_t kMaxImagePixels = 100'000'000;

// The largest size, in points, at which each image XObject is drawn.
using Placements = std::map<QPDFObjGen, QSizeF>;

// Thrown out of the work, qpdf's writing included, once a stop is requested.
struct RewriteStopped {};

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw RewriteStopped{};
}

class PlacementFinder final : public QPDFObjectHandle::ParserCallbacks {
public:
    PlacementFinder(Placements& placements, QPDFObjectHandle resources, QPDFMatrix ctm, int depth)
        : placements_(placements), resources_(std::move(resources)), ctm_(ctm), depth_(depth) {}

    void handleObject(QPDFObjectHandle object, size_t, size_t) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            stack_.push_back(ctm_);
        } else if (op == "Q") {
            if (!stack_.empty()) {
                ctm_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm" && operands_.size() == 6) {
            double m[6];
            bool numeric = true;
            for (int i = 0; i < 6; ++i) numeric = numeric && operands_[std::size_t(i)].getValueAsNumber(m[i]);
            if (numeric) ctm_.concat(QPDFMatrix(m[0], m[1], m[2], m[3], m[4], m[5]));
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            draw(operands_[0].getName());
        }
        operands_.clear();
    }
    void handleEOF() override {}

private:
    void draw(const std::string& name) {
        if (!resources_.isDictionary()) return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle xobject = xobjects.getKey(name);
        if (!xobject.isStream()) return;
        QPDFObjectHandle dict = xobject.getDict();
        if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            // The unit square under the current matrix.
            const QSizeF placed(std::hypot(ctm_.a, ctm_.b), std::hypot(ctm_.c, ctm_.d));
            QSizeF& largest = placements_[xobject.getObjGen()];
            largest = largest.expandedTo(placed);
        } else if (dict.getKey("/Subtype").isNameAndEquals("/Form") && depth_ < kFormDepth) {
            QPDFMatrix inner = ctm_;
            QPDFObjectHandle matrix = dict.getKey("/Matrix");
            if (matrix.isMatrix()) inner.concat(QPDFMatrix(matrix.getArrayAsMatrix()));
            QPDFObjectHandle own = dict.getKey("/Resources");
            PlacementFinder finder(placements_, own.isDictionary() ? own : resources_, inner, depth_ + 1);
            xobject.parseAsContents(&finder);
        }
    }

    Placements& placements_;
    QPDFObjectHandle resources_;
    QPDFMatrix ctm_;
    int depth_;
    std::vector<QPDFMatrix> stack_;
    std::vector<QPDFObjectHandle> operands_;
};

Placements placements(QPDF& pdf, const std::stop_token& stop) {
    Placements found;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        throwIfStopped(stop);
        try {
            PlacementFinder finder(found, page.getAttribute("/Resources", false), QPDFMatrix(), 0);
            page.parseContents(&finder);
        } catch (...) {
            // A page whose content cannot be parsed keeps its images as they are.
        }
    }
    return found;
}

// The sole filter of a stream: "/FlateDecode", "/DCTDecode" … or "" when
// there is none or more than one.
std::string soleFilter(QPDFObjectHandle dict) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    return filter.isName() ? filter.getName() : std::string();
}

// 1 for grey, 3 for RGB, 0 for any other colour space.
int components(QPDFObjectHandle space) {
    if (space.isNameAndEquals("/DeviceGray")) return 1;
    if (space.isNameAndEquals("/DeviceRGB")) return 3;
    if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
        QPDFObjectHandle stream = space.getArrayItem(1);
        if (!stream.isStream()) return 0;
        QPDFObjectHandle n = stream.getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return int(n.getIntValue());
    }
    return 0;
}

// The pixels of an 8-bit RGB or grey image in DCT or flate that nothing
// else (a decode array, a colour-key mask, decode parameters of the JPEG)
// changes; nothing for any other image. A JPEG is decoded straight at
// `size`, scaled while decoding; others come at their own size.
std::optional<QImage> decodeImage(QPDFObjectHandle image, QSize size) {
    QPDFObjectHandle dict = image.getDict();
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return std::nullopt;
    if (!dict.getKey("/BitsPerComponent").isInteger() || dict.getKey("/BitsPerComponent").getIntValue() != 8)
        return std::nullopt;
    if (dict.hasKey("/Decode") || dict.getKey("/Mask").isArray()) return std::nullopt;
    const int n = components(dict.getKey("/ColorSpace"));
    QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
    if (n == 0 || !w.isInteger() || !h.isInteger()) return std::nullopt;
    const std::int64_t width = w.getIntValue(), height = h.getIntValue();
    if (width <= 0 || height <= 0 || width * height > kMaxImagePixels) return std::nullopt;

    const std::string filter = soleFilter(dict);
    QImage decoded;
    if (filter == "/DCTDecode" && !dict.hasKey("/DecodeParms")) {
        const std::shared_ptr<Buffer> raw = image.getRawStreamData();
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, "jpeg");
        if (reader.size() != QSize(int(width), int(height))) return std::nullopt;
        reader.setScaledSize(size);
        decoded = reader.read();
        const QImage::Format wanted = n == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
        if (!decoded.isNull() && decoded.format() != wanted) decoded.convertTo(wanted);
        return decoded.size() == size ? std::optional<QImage>(decoded) : std::nullopt;
    } else if (filter == "/FlateDecode") {
        const std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_generalized);
        if (std::int64_t(data->getSize()) < width * height * n) return std::nullopt;
        const QImage view(data->getBuffer(), int(width), int(height), int(width * n),
                          n == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        decoded = n == 1 ? view.copy() : view.convertToFormat(QImage::Format_RGB32);
    }
    if (decoded.isNull() || decoded.width() != width || decoded.height() != height) return std::nullopt;
    return decoded;
}

void reduceImages(QPDF& pdf, const PdfImageReduction& reduction, const std::stop_token& stop) {
    for (const auto& [id, placed] : placements(pdf, stop)) {
        throwIfStopped(stop);
        try {
            QPDFObjectHandle image = pdf.getObjectByObjGen(id);
            QPDFObjectHandle dict = image.getDict();
            const QSize pixels(int(dict.getKey("/Width").getIntValueAsInt()), int(dict.getKey("/Height").getIntValueAsInt()));
            const std::optional<QSize> size = reduction.target(pixels, placed);
            if (!size) continue;
            const std::optional<QImage> decoded = decodeImage(image, *size);
            if (!decoded) continue;
            const std::optional<QByteArray> jpeg = reduction.encode(*decoded, *size);
            if (!jpeg || jpeg->isEmpty()) continue;
            QPDFObjectHandle length = dict.getKey("/Length");
            const std::int64_t stored = length.isInteger() ? length.getIntValue()
                                                           : std::int64_t(image.getRawStreamData()->getSize());
            if (jpeg->size() >= stored) continue;
            image.replaceStreamData(jpeg->toStdString(), QPDFObjectHandle::newName("/DCTDecode"),
                                    QPDFObjectHandle::newNull());
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(size->width()));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(size->height()));
        } catch (...) {
            // This image stays as it was.
        }
    }
}

void write(QPDF& pdf, const std::filesystem::path& target, const std::stop_token& stop) {
    static std::once_flag level;
    std::call_once(level, [] { Pl_Flate::setCompressionLevel(9); });
    throwIfStopped(stop);
    QPDFWriter writer(pdf, target.c_str());
    // Told of every percent written: a stop ends the writing there.
    writer.registerProgressReporter(
        std::make_shared<QPDFWriter::FunctionProgressReporter>([&stop](int) { throwIfStopped(stop); }));
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.setDecodeLevel(qpdf_dl_generalized);
    writer.setRecompressFlate(true);
    writer.write();
}

// The JPEG files of the new pages, read while the copy is written.
class JpegFiles final : public QPDFObjectHandle::StreamDataProvider {
public:
    JpegFiles() : StreamDataProvider(true) {}
    void add(QPDFObjGen id, std::filesystem::path file) { files_[id] = std::move(file); }

    bool provideStreamData(QPDFObjGen const& id, Pipeline* pipeline, bool, bool) override {
        const auto found = files_.find(id);
        if (found == files_.end()) return false;
        QFile file(QString::fromStdString(found->second.string()));
        if (!file.open(QIODevice::ReadOnly)) return false;
        QByteArray chunk;
        while (!(chunk = file.read(1 << 16)).isEmpty())
            pipeline->write(reinterpret_cast<const unsigned char*>(chunk.constData()), std::size_t(chunk.size()));
        pipeline->finish();
        return file.error() == QFileDevice::NoError;
    }

private:
    std::map<QPDFObjGen, std::filesystem::path> files_;
};

// A number as a PDF content stream takes it: no exponent.
std::string number(double value) {
    std::string text = QString::number(value, 'f', 4).toStdString();
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
        const bool dot = text.back() == '.';
        text.pop_back();
        if (dot) break;
    }
    return text == "-0" ? "0" : text;
}

}  // namespace

bool filtered(const std::string& source, const std::filesystem::path& target, const PdfImageReduction* reduction,
              const std::stop_token& stop) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(source.c_str());
    if (reduction && reduction->target && reduction->encode) reduceImages(pdf, *reduction, stop);
    write(pdf, target, stop);
    return true;
}

bool rebuilt(const std::string& source, const std::filesystem::path& target, const std::vector<PdfPageImage>& images,
             const std::stop_token& stop) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(source.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    const auto provider = std::make_shared<JpegFiles>();
    for (const PdfPageImage& replacement : images) {
        throwIfStopped(stop);
        if (replacement.page < 0 || std::size_t(replacement.page) >= pages.size() || replacement.pixels.isEmpty())
            return false;
        QPDFPageObjectHelper& page = pages[std::size_t(replacement.page)];
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(replacement.pixels.width()));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(replacement.pixels.height()));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(replacement.grey ? "/DeviceGray" : "/DeviceRGB"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        provider->add(image.getObjGen(), replacement.jpeg);
        image.replaceStreamData(provider, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());

        const QRectF& box = replacement.box;
        if (!(box.width() > 0 && box.height() > 0)) return false;
        const std::string content = "q " + number(box.width()) + " 0 0 " + number(box.height()) + " " +
                                    number(box.x()) + " " + number(box.y()) + " cm /Im0 Do Q\n";

        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle object = page.getObjectHandle();
        object.replaceKey("/Resources", resources);
        object.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    }
    write(pdf, target, stop);
    return true;
}

}  // namespace pelmar::PdfRewrite

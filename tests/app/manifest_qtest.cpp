// The application manifest that the Windows build embeds: its own identity
// and the one dependency that turns on the current visual style.

#include <map>

#include <QFile>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The directory comes from a build definition and is joined to the rest as one literal. The tests
// thus read the source files, not a resource in a built program; the trailing slash lets a file
// name be appended directly.
const QString kSourceDir = QStringLiteral(GLEANER_SOURCE_DIR "/src/app/");

using Attributes = std::map<QString, QString>;

// One element as the manifest has it: its path from the root and every
// attribute.
struct Element {
    QString path;
    QString namespace_uri;
    Attributes attributes;
};

// The marker keeps an absent attribute distinct from an empty one and shows up in the failure
// message.
QString value_of(const Attributes& attributes, const char* name) {
    const auto it = attributes.find(QString::fromLatin1(name));
    return it == attributes.end() ? QStringLiteral("(missing)") : it->second;
}

// Returns the elements in document order, a parent before its children. On malformed XML the
// elements read so far come back with error set; on success error is left untouched, so the caller
// must pass it in empty.
QList<Element> read_elements(const QString& file_name, QString& error) {
    QFile file(file_name);
    QList<Element> elements;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return elements;
    }
    QXmlStreamReader xml(&file);
    QStringList open;
    // atEnd() also becomes true after a parse error, so malformed input ends the loop.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // The name is pushed before the path is joined, so the path includes the element
            // itself: inside "assembly", a "dependency" becomes "assembly/dependency".
            open << xml.name().toString();
            Element element{open.join(QLatin1Char('/')), xml.namespaceUri().toString(), {}};
            // The reader reports namespace declarations separately from attributes, so xmlns does
            // not appear in the map or in its size.
            for (const QXmlStreamAttribute& attribute : xml.attributes()) {
                element.attributes[attribute.qualifiedName().toString()] =
                    attribute.value().toString();
            }
            elements << element;
        } else if (xml.isEndElement()) {
            // A self-closing element also yields an end event, so each push has its matching pop.
            open.removeLast();
        }
    }
    if (xml.hasError()) {
        error = xml.errorString();
    }
    return elements;
}

}  // namespace

class ManifestTest : public QObject {
    Q_OBJECT

  private slots:
    void manifestDeclaresIdentityAndCommonControls() {
        QString error;
        const QList<Element> elements = read_elements(kSourceDir + "gleaner.manifest", error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QStringList paths = [&] {
            QStringList list;
            for (const Element& element : elements)
                list << element.path;
            return list;
        }();
        // Comparing the whole list fixes the number and order of elements, which makes the indexes
        // 0, 1 and 4 below valid.
        QCOMPARE(paths, (QStringList{
                            "assembly",
                            "assembly/assemblyIdentity",
                            "assembly/dependency",
                            "assembly/dependency/dependentAssembly",
                            "assembly/dependency/dependentAssembly/assemblyIdentity",
                        }));

        for (const Element& element : elements) {
            QCOMPARE(element.namespace_uri, QStringLiteral("urn:schemas-microsoft-com:asm.v1"));
        }
        QCOMPARE(value_of(elements[0].attributes, "manifestVersion"), QStringLiteral("1.0"));

        const Attributes own = elements[1].attributes;
        // The count rules out extra attributes, which the single lookups below would not notice.
        QCOMPARE(int(own.size()), 4);
        QCOMPARE(value_of(own, "type"), QStringLiteral("win32"));
        QCOMPARE(value_of(own, "name"), QStringLiteral("Gleaner.Gleaner"));
        QCOMPARE(value_of(own, "version"), QStringLiteral("1.0.0.0"));
        QCOMPARE(value_of(own, "processorArchitecture"), QStringLiteral("*"));

        const Attributes controls = elements[4].attributes;
        const Attributes expected = {
            {"type", "win32"},      {"name", "Microsoft.Windows.Common-Controls"},
            {"version", "6.0.0.0"}, {"publicKeyToken", "6595b64144ccf1df"},
            {"language", "*"},      {"processorArchitecture", "*"},
        };
        // Comparing whole maps catches missing, extra and changed attributes alike, whatever their
        // order in the file.
        QCOMPARE(controls, expected);
    }

    // The resource script embeds it as type 24 (a manifest), identifier 1.
    void resourceScriptEmbedsTheManifest() {
        QFile script(kSourceDir + "gleaner.rc");
        QVERIFY(script.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList statements;
        for (const QString& line : QString::fromUtf8(script.readAll()).split('\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1String("//"))) {
                // simplified() collapses runs of white space, so the script's column alignment
                // does not matter.
                statements << trimmed.simplified();
            }
        }
        QCOMPARE(statements, QStringList{QStringLiteral("1 24 \"gleaner.manifest\"")});
    }
};

// Reading files and parsing XML need no application object, so none is created.
QTEST_APPLESS_MAIN(ManifestTest)
#include "manifest_qtest.moc"

// Reading XML-RPC: values through encode -> decode, one table of value
// elements, the refusals and the documents' frames.
#include "XMLRPCSupport.h"

#include <cmath>
#include <cstdint>
#include <fstream>

using namespace rpctest;

namespace {

std::string response(const std::string &value) {
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value>" + value +
         "</value></param></params></methodResponse>";
}

// The one parameter of a response whose value element holds `value`.
id decodeOne(const std::string &value, OVXMLRPC *rpc = nullptr) {
  auto own = coder();
  NSMutableArray *params = NSMutableArray::array();
  NSMutableDictionary *fault = (rpc ? rpc : own.get())->parseResponse(nsdata(response(value)), params);
  EXPECT_EQ(fault, nullptr);
  EXPECT_EQ(params->count(), 1u) << value;
  return params->count() ? params->objectAtIndex(0) : nullptr;
}

std::string describe(id v) { return str(ov::send<NSString *>(v, OV_SEL(description))); }

TEST(XMLRPCDecode, RoundTripTable) {
  ov::AutoreleasePool pool;
  NSMutableDictionary *dict = NSMutableDictionary::dictionary();
  dict->setObject(NSNumber::numberWithInt(1), ""_ns);
  dict->setObject(array("x"_ns, NSNumber::numberWithDouble(0.5)), "k<&>"_ns);
  const unsigned char raw[] = {0, 255, 10, 13};
  id values[] = {
      ov::asId("plain"_ns),
      ov::asId(ns("  spaced\ttext \xc3\xa9 \xf0\x9f\x98\x80 <&>\"' ")),
      ov::asId(""_ns),
      ov::asId(NSNumber::numberWithInt(INT32_MIN)),
      ov::asId(NSNumber::numberWithInt(INT32_MAX)),
      ov::asId(NSNumber::numberWithBool(YES)),
      ov::asId(NSNumber::numberWithBool(NO)),
      ov::asId(NSNumber::numberWithDouble(0.1)),
      ov::asId(NSNumber::numberWithDouble(1e-7)),
      ov::asId(NSNumber::numberWithDouble(-123456.789012345)),
      ov::asId(NSNumber::numberWithDouble(1e300)),
      ov::asId(NSNumber::numberWithDouble(5e-324)),
      ov::asId(NSNumber::numberWithDouble(INFINITY)),
      ov::asId(NSNumber::numberWithUnsignedInt(UINT32_MAX)),
      ov::asId(NSNumber::numberWithLongLong(9007199254740993ll / 2)),
      ov::asId(NSData::dataWithBytes(raw, 4)),
      ov::asId(NSData::data()),
      ov::asId(gmtDate(2007, 3, 4, 5, 6, 7)),
      ov::asId(NSArray::array()),
      ov::asId(NSDictionary::dictionary()),
      ov::asId(dict),
  };
  for (bool compact : {false, true}) {
    auto rpc = coder(compact);
    NSArray *params = NSArray::arrayWithObjects(values, sizeof values / sizeof values[0]);
    NSString *doc = rpc->buildResponseWithParams(params);
    NSMutableArray *back = NSMutableArray::array();
    EXPECT_EQ(rpc->parseResponse(doc->dataUsingEncoding(NSUTF8StringEncoding), back), nullptr);
    ASSERT_EQ(back->count(), params->count()) << compact;
    for (NSUInteger i = 0; i < params->count(); ++i)
      EXPECT_TRUE(ov::send<BOOL>(back->objectAtIndex(i), OV_SEL(isEqual:), params->objectAtIndex(i)))
          << i << ": " << describe(params->objectAtIndex(i)) << " came back as " << describe(back->objectAtIndex(i));
    NSMutableArray *called = NSMutableArray::array();
    NSString *method = rpc->parseMethod(rpc->buildMethod("a.b"_ns, params), called);
    EXPECT_EQ(str(method), "a.b");
    EXPECT_TRUE(called->isEqualToArray(back));
  }
}

TEST(XMLRPCDecode, ValueElements) {
  ov::AutoreleasePool pool;
  struct Case {
    std::string value, expect; // expect: the description of the value, or "raise: reason"
  } cases[] = {
      {"bare text", "bare text"},
      {"", ""},
      {" ", " "},
      {"<string></string>", ""},
      {"<string>  a  </string>", "  a  "},
      {"<string><![CDATA[a<b]]> &amp; c</string>", "a<b & c"},
      {"<i4>42</i4>", "42"},
      {"<int> 42 </int>", "42"},
      {"<int>12abc</int>", "12"},
      {"<int>3000000000</int>", "3000000000"},
      {"<i8>-9223372036854775808</i8>", "-9223372036854775808"},
      {"<i8>9223372036854775808</i8>", "raise: bad i8 value '9223372036854775808'"},
      {"<i4></i4>", "raise: missing i4 value"},
      {"<boolean>1</boolean>", "1"},
      {"<boolean>0</boolean>", "0"},
      {"<boolean>256</boolean>", "0"},
      {"<boolean>-1</boolean>", "1"},
      {"<boolean> TRUE </boolean>", "1"},
      {"<boolean>false</boolean>", "0"},
      {"<boolean/>", "raise: missing boolean value"},
      {"<double>1e-07</double>", "1e-07"},
      {"<double>-2.5</double>", "-2.5"},
      {"<double></double>", "raise: missing double value"},
      {"<base64>QUJD</base64>", "<414243>"},
      {"<base64></base64>", "<>"},
      {"<base64>\nQU\xc2\xa0JD\n</base64>", "<414243>"},
      {"<dateTime.iso8601></dateTime.iso8601>", "raise: missing dateTime.iso8601 value"},
      {"<dateTime.iso8601>2007-03-04T05:06:07</dateTime.iso8601>",
       "raise: bad date/time format '2007-03-04T05:06:07'"},
      {"<dateTime.iso8601>20071304T05:06:07</dateTime.iso8601>", "raise: bad date/time format '20071304T05:06:07'"},
      {"<dateTime.iso8601>20070230T05:06:07</dateTime.iso8601>", "raise: bad date/time format '20070230T05:06:07'"},
      {"<dateTime.iso8601>2007-1-1T05:06:07</dateTime.iso8601>", "raise: bad date/time format '2007-1-1T05:06:07'"},
      {"<dateTime.iso8601>20070304T24:00:00</dateTime.iso8601>", "raise: bad date/time format '20070304T24:00:00'"},
      {"<dateTime.iso8601>20070304T05:06:07x</dateTime.iso8601>", "raise: bad date/time format '20070304T05:06:07x'"},
      {"<array><data><value>a</value><junk/><value><i4>1</i4></value></data></array>", "(\n    a,\n    1\n)"},
      {"<array></array>", "()"},
      {"<array><data><value><i4/></value></data></array>", "raise: missing i4 value"},
      {"<struct><member><value>v</value><name>k</name></member><member><value>x</value></member></struct>",
       "{\n    k = v;\n}"},
      {"<struct><member><name></name><value>e</value></member></struct>", "{\n    \"\" = e;\n}"},
      {"<struct><member><name>a</name><value>1</value></member><member><name>a</name><value>2</value>"
       "</member></struct>",
       "{\n    a = 2;\n}"},
      {"<nil/>", "<null>"},
      {"<ex:nil xmlns:ex=\"http://ws.apache.org/xmlrpc/namespaces/extensions\"/>", "<null>"},
      {"<float>1</float>", "raise: Unknown value type: float"},
  };
  for (const Case &c : cases) {
    if (c.expect.rfind("raise: ", 0) == 0) {
      EXPECT_EQ(raised([&] { coder()->parseResponse(nsdata(response(c.value)), NSMutableArray::array()); }),
                "NSInvalidArgumentException: " + c.expect.substr(7))
          << c.value;
    } else {
      EXPECT_EQ(describe(decodeOne(c.value)), c.expect) << c.value;
    }
  }
}

TEST(XMLRPCDecode, DatesAndZones) {
  ov::AutoreleasePool pool;
  auto rpc = coder();
  struct Case {
    const char *text;
    double sinceReference; // the instant
  } cases[] = {
      {"20070304T05:06:07", 194677567},       {"20070304T05:06:07Z", 194677567},
      {"20070304T05:06:07+02:00", 194670367}, {"20070304T05:06:07-0130", 194682967},
      {"20070304T05:06:07+02", 194670367},    {"20070304T05:06:07.25Z", 194677567},
      {" 20070304T05:06:07 ", 194677567},
  };
  for (const Case &c : cases) {
    id v = decodeOne(std::string("<dateTime.iso8601>") + c.text + "</dateTime.iso8601>", rpc.get());
    EXPECT_DOUBLE_EQ(ov::send<double>(v, OV_SEL(timeIntervalSinceReferenceDate)), c.sinceReference) << c.text;
    EXPECT_EQ(ov_cast<NSCalendarDate>(v)->timeZone()->secondsFromGMT(), 0) << c.text;
  }
  // In another coder zone: a bare time is that zone's, a zoned one keeps its instant.
  rpc->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(3600));
  NSCalendarDate *local = ov_cast<NSCalendarDate>(decodeOne("<dateTime.iso8601>20070304T05:06:07</dateTime.iso8601>", rpc.get()));
  EXPECT_DOUBLE_EQ(local->timeIntervalSinceReferenceDate(), 194677567 - 3600);
  EXPECT_EQ(local->hourOfDay(), 5);
  NSCalendarDate *zulu = ov_cast<NSCalendarDate>(decodeOne("<dateTime.iso8601>20070304T05:06:07Z</dateTime.iso8601>", rpc.get()));
  EXPECT_DOUBLE_EQ(zulu->timeIntervalSinceReferenceDate(), 194677567);
  EXPECT_EQ(zulu->hourOfDay(), 6);
}

TEST(XMLRPCDecode, Documents) {
  ov::AutoreleasePool pool;
  auto rpc = coder();
  NSMutableArray *params = NSMutableArray::array();
  params->addObject(ov::asId("stale"_ns));
  EXPECT_EQ(str(rpc->parseMethod(nsdata("<methodCall><methodName>a.b</methodName></methodCall>"), params)), "a.b");
  EXPECT_EQ(params->count(), 0u);
  for (const char *doc : {"<methodCall><methodName>a</methodName><methodName>b</methodName></methodCall>",
                          "<methodCall><params/></methodCall>", "<methodResponse/>"})
    EXPECT_EQ(raised([&] { rpc->parseMethod(nsdata(doc), params); }), "NSInvalidArgumentException: Badly formatted methodCall")
        << doc;

  NSMutableDictionary *fault = rpc->parseResponse(
      nsdata("<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
           "<member><name>faultString</name><value><string>Too many</string></value></member></struct></value>"
           "</fault></methodResponse>"),
      params);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(params->count(), 0u);
  EXPECT_EQ(ov_cast<NSNumber>(fault->objectForKey("faultCode"_ns))->intValue(), 4);
  EXPECT_EQ(str(ov_cast<NSString>(fault->objectForKey("faultString"_ns))), "Too many");
  // A fault written by the coder, nil string included, reads back.
  fault = rpc->parseResponse(rpc->buildResponseWithFaultCode(-1, nil)->dataUsingEncoding(NSUTF8StringEncoding), params);
  EXPECT_EQ(str(ov_cast<NSString>(fault->objectForKey("faultString"_ns))), "");
  // Neither params nor fault: nil and empty, as for an empty list.
  EXPECT_EQ(rpc->parseResponse(nsdata("<html><body>hi</body></html>"), params), nullptr);
  EXPECT_EQ(params->count(), 0u);

  // A failing third parameter leaves nothing behind.
  std::string three = "<methodCall><methodName>m</methodName><params><param><value>1</value></param><param><value>2"
                      "</value></param><param><value><i4></i4></value></param></params></methodCall>";
  EXPECT_EQ(raised([&] { rpc->parseMethod(nsdata(three), params); }), "NSInvalidArgumentException: missing i4 value");
  EXPECT_EQ(params->count(), 0u);
}

// -_parseValue: on nodes of a document read by the XML layer's parser.
TEST(XMLRPCDecode, ValueOfParsedNode) {
  ov::AutoreleasePool pool;
  OVXMLParser *parser = OVXMLParser::parserWithData(nsdata(
      "<r><value><struct><member><name>k</name><value><i4>7</i4></value></member></struct></value>"
      "<array><data><value>a</value><value><boolean>1</boolean></value></data></array>"
      "<value>bare</value><value/><i4>x</i4><float>1</float>t<!--c--></r>"));
  ASSERT_TRUE(parser->parse());
  auto xpath = ov::adopt(OVXPathContext::alloc()->initWithDocument(parser->document()));
  auto rpc = coder();
  struct Case {
    const char *path, *expect; // expect: the description of the value, or "raise: reason"
  } cases[] = {
      {"/r/value[1]", "{\n    k = 7;\n}"},
      {"/r/value[1]/struct", "{\n    k = 7;\n}"},
      {"/r/array", "(\n    a,\n    1\n)"},
      {"/r/value[2]", "bare"},
      {"/r/value[3]", ""},
      {"/r/i4", "0"},
      {"/r/float", "raise: Unknown value type: float"},
      {"/r/text()", "raise: Unknown value type: text"},
      {"/r/comment()", "raise: Unknown value type: comment"},
  };
  for (const Case &c : cases) {
    OVXPathObject *found = xpath->evaluateExpression(ns(c.path));
    ASSERT_NE(found, nullptr) << c.path;
    OVXMLNode *node = ov_cast<OVXPathNodeSet>(found)->nodeAtIndex(0);
    ASSERT_NE(node, nullptr) << c.path;
    std::string expect = c.expect;
    if (expect.rfind("raise: ", 0) == 0)
      EXPECT_EQ(raised([&] { ov::send<id>(rpc.get(), OV_SEL(_parseValue:), node); }),
                "NSInvalidArgumentException: " + expect.substr(7))
          << c.path;
    else
      EXPECT_EQ(describe(ov::send<id>(rpc.get(), OV_SEL(_parseValue:), node)), expect) << c.path;
  }
  EXPECT_EQ(rpc->_parseValue(nullptr), nullptr);
}

TEST(XMLRPCDecode, RefusedDocuments) {
  ov::AutoreleasePool pool;
  auto rpc = coder();
  NSMutableArray *params = NSMutableArray::array();
  EXPECT_EQ(raised([&] { rpc->parseResponse(nsdata("<methodResponse><params>"), params); }).rfind(
                "NSInvalidArgumentException: Bad Request: parse failed (at line: 1 column: ", 0),
            0u);
  EXPECT_EQ(raised([&] { rpc->parseResponse(nsdata(""), params); }).rfind(
                "NSInvalidArgumentException: Bad Request: parse failed (", 0),
            0u);

  // No DOCTYPE, so no entity of any kind is ever loaded.
  std::string secret = std::string(OV_TEST_DATA_DIR) + "/secret.txt";
  for (std::string doctype : {"<!DOCTYPE m [<!ENTITY x SYSTEM \"file://" + secret + "\">]>",
                              "<!DOCTYPE m SYSTEM \"file://" + secret + "\">",
                              std::string("<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>")}) {
    std::string doc = "<?xml version=\"1.0\"?>" + doctype + response("<string>&x;&b;</string>").substr(21);
    std::string r = raised([&] { rpc->parseResponse(nsdata(doc), params); });
    EXPECT_NE(r.find("Bad Request: parse failed ("), std::string::npos) << r;
    EXPECT_NE(r.find("a DOCTYPE is not allowed in an XML-RPC document"), std::string::npos) << r;
    EXPECT_EQ(r.find("TOPSECRET"), std::string::npos) << r;
  }
  // Predefined entities and character references still work.
  EXPECT_EQ(str(ov_cast<NSString>(decodeOne("<string>&lt;&#65;&#x1F600;</string>"))), "<A\xf0\x9f\x98\x80");

  // libxml2's limits hold: 10,000,000 characters of text pass, one more fails.
  std::string big(10000000, 'a');
  EXPECT_EQ(ov_cast<NSString>(decodeOne("<string>" + big + "</string>"))->length(), 10000000u);
  EXPECT_NE(raised([&] { rpc->parseResponse(nsdata(response("<string>" + big + "a</string>")), params); })
                .find("Bad Request: parse failed ("),
            std::string::npos);
}

} // namespace

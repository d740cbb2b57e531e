// Writing XML-RPC: whole documents byte for byte in both layouts, one table
// of values, the method-name check, nesting, the coder's time zone.
#include "XMLRPCSupport.h"

#include <cmath>
#include <cstdint>
#include <limits>

using namespace rpctest;

namespace {

std::string valueText(id v, unsigned level = 3, bool compact = false) {
  auto rpc = coder(compact);
  NSMutableString *s = NSMutableString::string();
  appendToXMLRPC(v, s, level, rpc.get());
  return str(s);
}

TEST(XMLRPCEncode, CallDocuments) {
  ov::AutoreleasePool pool;
  auto pretty = coder(false), compact = coder(true);
  EXPECT_EQ(str(pretty->buildMethodCall("system.listMethods"_ns, array())),
            "<?xml version=\"1.0\"?>\n<methodCall>\n    <methodName>system.listMethods</methodName>\n</methodCall>\n");
  EXPECT_EQ(str(compact->buildMethodCall("x"_ns, array("hi"_ns))),
            "<?xml version=\"1.0\"?>\n<methodCall><methodName>x</methodName><params><param><value>hi</value>"
            "</param></params></methodCall>");
  EXPECT_EQ(str(pretty->buildMethodCall("x"_ns, array("hi"_ns, NSNumber::numberWithInt(7)))),
            "<?xml version=\"1.0\"?>\n"
            "<methodCall>\n"
            "    <methodName>x</methodName>\n"
            "    <params>\n"
            "      <param>\n"
            "\t<value>\n"
            "\t<string>hi</string>\n"
            "\t</value>\n"
            "      </param>\n"
            "      <param>\n"
            "\t<value>\n"
            "\t<i4>7</i4>\n"
            "\t</value>\n"
            "      </param>\n"
            "    </params>\n"
            "</methodCall>\n");
  EXPECT_EQ(bytes(pretty->buildMethod("caf"_ns, array(ns("\xc3\xa9")))),
            str(pretty->buildMethodCall("caf"_ns, array(ns("\xc3\xa9")))));
  EXPECT_NE(bytes(pretty->buildMethod("caf"_ns, array(ns("\xc3\xa9")))).find("<string>&#233;</string>"),
            std::string::npos);
}

TEST(XMLRPCEncode, MethodNames) {
  ov::AutoreleasePool pool;
  auto rpc = coder();
  for (const char *good : {"system.listMethods", "a_b:c/d.9", "X"})
    EXPECT_NE(rpc->buildMethodCall(ns(good), nil), nullptr) << good;
  for (const char *bad : {"", "x y", "a-b", "a<b", "caf\xc3\xa9", "a\nb"}) {
    EXPECT_EQ(rpc->buildMethodCall(ns(bad), nil), nullptr) << bad;
    EXPECT_EQ(rpc->buildMethod(ns(bad), nil), nullptr) << bad;
  }
  EXPECT_EQ(rpc->buildMethodCall(nil, nil), nullptr);
}

TEST(XMLRPCEncode, ResponseAndFaultDocuments) {
  ov::AutoreleasePool pool;
  auto pretty = coder(false), compact = coder(true);
  EXPECT_EQ(str(pretty->buildResponseWithParams(array())),
            "<?xml version=\"1.0\"?>\n<methodResponse>\n    <params>\n    </params>\n</methodResponse>\n");
  EXPECT_EQ(str(pretty->buildResponseWithParams(array(NSNumber::numberWithBool(YES)))),
            "<?xml version=\"1.0\"?>\n<methodResponse>\n    <params>\n      <param>\n\t<value>\n"
            "\t<boolean>1</boolean>\n\t</value>\n      </param>\n    </params>\n</methodResponse>\n");
  EXPECT_EQ(str(compact->buildResponseWithParams(array("a"_ns))),
            "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value>a</value></param></params>"
            "</methodResponse>");

  // The two members follow the dictionary's own order: read it back from
  // the document rather than assume it.
  std::string fault = str(pretty->buildResponseWithFaultCode(-32601, "no <such> method"_ns));
  const std::string code = "\t  <member>\n\t    <name>faultCode</name>\n\t    <value>\n\t      <i4>-32601</i4>\n"
                           "\t    </value>\n\t  </member>\n";
  const std::string text = "\t  <member>\n\t    <name>faultString</name>\n\t    <value>\n"
                           "\t      <string>no &lt;such&gt; method</string>\n\t    </value>\n\t  </member>\n";
  const std::string head = "<?xml version=\"1.0\"?>\n<methodResponse>\n    <fault>\n      <value>\n\t<struct>\n";
  const std::string tail = "\t</struct>\n      </value>\n    </fault>\n</methodResponse>\n";
  EXPECT_TRUE(fault == head + code + text + tail || fault == head + text + code + tail) << fault;

  std::string bare = str(compact->buildResponseWithFaultCode(4, nil));
  EXPECT_TRUE(bare == "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultCode</name>"
                      "<value><i4>4</i4></value></member><member><name>faultString</name><value></value></member>"
                      "</struct></value></fault></methodResponse>" ||
              bare == "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct><member><name>faultString"
                      "</name><value></value></member><member><name>faultCode</name><value><i4>4</i4></value>"
                      "</member></struct></value></fault></methodResponse>")
      << bare;
}

TEST(XMLRPCEncode, ValueTable) {
  ov::AutoreleasePool pool;
  const unsigned char bytes3[] = {0, 1, 2, 250};
  struct Case {
    id value;
    std::string pretty, compact;
  } cases[] = {
      {ov::asId("a<&>\"'b"_ns), "\t<string>a&lt;&amp;&gt;&quot;&apos;b</string>", "a&lt;&amp;&gt;&quot;&apos;b"},
      {ov::asId(""_ns), "\t<string></string>", ""},
      {ov::asId(NSNumber::numberWithChar(1)), "\t<boolean>1</boolean>", "<boolean>1</boolean>"},
      {ov::asId(NSNumber::numberWithBool(NO)), "\t<boolean>0</boolean>", "<boolean>0</boolean>"},
      {ov::asId(NSNumber::numberWithChar(2)), "\t<i4>2</i4>", "<i4>2</i4>"},
      {ov::asId(NSNumber::numberWithUnsignedChar(1)), "\t<boolean>1</boolean>", "<boolean>1</boolean>"},
      {ov::asId(NSNumber::numberWithInt(1)), "\t<i4>1</i4>", "<i4>1</i4>"},
      {ov::asId(NSNumber::numberWithShort(-7)), "\t<i4>-7</i4>", "<i4>-7</i4>"},
      {ov::asId(NSNumber::numberWithInt(INT32_MIN)), "\t<i4>-2147483648</i4>", "<i4>-2147483648</i4>"},
      {ov::asId(NSNumber::numberWithUnsignedInt(2147483647u)), "\t<i4>2147483647</i4>", "<i4>2147483647</i4>"},
      {ov::asId(NSNumber::numberWithUnsignedInt(UINT32_MAX)), "\t<double>4294967295.000000</double>",
       "<double>4294967295.000000</double>"},
      {ov::asId(NSNumber::numberWithUnsignedLong(2147483648u)), "\t<double>2147483648.000000</double>",
       "<double>2147483648.000000</double>"},
      {ov::asId(NSNumber::numberWithLongLong(5)), "\t<double>5.000000</double>", "<double>5.000000</double>"},
      {ov::asId(NSNumber::numberWithDouble(3.25)), "\t<double>3.250000</double>", "<double>3.250000</double>"},
      {ov::asId(NSNumber::numberWithDouble(1e-7)), "\t<double>0.0000001</double>", "<double>0.0000001</double>"},
      {ov::asId(NSNumber::numberWithDouble(0.123456789)), "\t<double>0.123456789</double>",
       "<double>0.123456789</double>"},
      {ov::asId(NSNumber::numberWithDouble(-2.5e-10)), "\t<double>-0.00000000025</double>",
       "<double>-0.00000000025</double>"},
      {ov::asId(NSNumber::numberWithDouble(1e21)), "\t<double>1000000000000000000000.000000</double>",
       "<double>1000000000000000000000.000000</double>"},
      {ov::asId(NSNumber::numberWithDouble(NAN)), "\t<double>nan</double>", "<double>nan</double>"},
      {ov::asId(NSNumber::numberWithDouble(-INFINITY)), "\t<double>-inf</double>", "<double>-inf</double>"},
      {ov::asId(NSData::dataWithBytes(bytes3, 4)), "<base64>AAEC+g==</base64>", "<base64>AAEC+g==</base64>"},
      {ov::asId(NSData::data()), "<base64></base64>", "<base64></base64>"},
      {ov::asId(gmtDate(2007, 3, 4, 5, 6, 7)), "<dateTime.iso8601>20070304T05:06:07</dateTime.iso8601>",
       "<dateTime.iso8601>20070304T05:06:07</dateTime.iso8601>"},
      {ov::asId(NSDate::dateWithTimeIntervalSinceReferenceDate(-0.5)),
       "<dateTime.iso8601>20001231T23:59:59</dateTime.iso8601>",
       "<dateTime.iso8601>20001231T23:59:59</dateTime.iso8601>"},
      {ov::asId(NSArray::array()), "\t<array>\n\t  <data>\n\t  </data>\n\t</array>", "<array><data></data></array>"},
      {ov::asId(NSDictionary::dictionary()), "\t<struct>\n\t</struct>", "<struct></struct>"},
      {ov::asId(array("x"_ns, NSData::dataWithBytes("A", 1))),
       "\t<array>\n\t  <data>\n\t    <value>\n\t      <string>x</string>\n\t    </value>\n\t    <value>\n"
       "<base64>QQ==</base64>\n\t    </value>\n\t  </data>\n\t</array>",
       "<array><data><value>x</value><value><base64>QQ==</base64></value></data></array>"},
      {ov::asId(NSDictionary::dictionaryWithObject(NSNumber::numberWithInt(1), "a&b"_ns)),
       "\t<struct>\n\t  <member>\n\t    <name>a&amp;b</name>\n\t    <value>\n\t      <i4>1</i4>\n\t    </value>\n"
       "\t  </member>\n\t</struct>",
       "<struct><member><name>a&amp;b</name><value><i4>1</i4></value></member></struct>"},
      {ov::asId(NSNull::null()), "\t<string>&lt;null&gt;</string>", "&lt;null&gt;"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(valueText(c.value, 3, false), c.pretty) << c.pretty;
    EXPECT_EQ(valueText(c.value, 3, true), c.compact) << c.compact;
  }
}

TEST(XMLRPCEncode, Nesting) {
  ov::AutoreleasePool pool;
  // Indentation stops growing at level 15: four tabs.
  EXPECT_EQ(valueText(ov::asId("x"_ns), 15), "\t\t\t\t<string>x</string>");
  EXPECT_EQ(valueText(ov::asId("x"_ns), 40), "\t\t\t\t<string>x</string>");
  EXPECT_EQ(valueText(ov::asId("x"_ns), 1), "    <string>x</string>");
  EXPECT_EQ(valueText(ov::asId("x"_ns), 2), "      <string>x</string>");
  EXPECT_EQ(valueText(ov::asId("x"_ns), 0), "<string>x</string>");

  auto nested = [](int depth) {
    id v = ov::asId("leaf"_ns);
    for (int i = 0; i < depth; ++i) v = ov::asId(NSArray::arrayWithObject(v));
    return v;
  };
  EXPECT_NE(valueText(nested(256)).find("<string>leaf</string>"), std::string::npos);
  EXPECT_EQ(raised([&] { valueText(nested(257)); }), "NSInvalidArgumentException: XML-RPC value nested too deeply");
  NSMutableArray *loop = NSMutableArray::array();
  loop->addObject(ov::asId(loop));
  EXPECT_EQ(raised([&] { coder()->buildResponseWithParams(array(loop)); }),
            "NSInvalidArgumentException: XML-RPC value nested too deeply");
  loop->removeAllObjects();
}

TEST(XMLRPCEncode, TimeZoneOfTheCoder) {
  ov::AutoreleasePool pool;
  auto rpc = coder(true);
  NSTimeZone *utc = rpc->timeZone();
  EXPECT_EQ(utc->secondsFromGMT(), 0);
  EXPECT_EQ(rpc->timeZone(), utc); // kept
  NSDate *d = gmtDate(2007, 3, 4, 5, 6, 7);
  rpc->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(2 * 3600 + 30 * 60));
  NSMutableString *s = NSMutableString::string();
  appendToXMLRPC(ov::asId(d), s, 3, rpc.get());
  EXPECT_EQ(str(s), "<dateTime.iso8601>20070304T07:36:07</dateTime.iso8601>");
  rpc->setTimeZone(nil);
  EXPECT_EQ(rpc->timeZone()->secondsFromGMT(), 0);
}

TEST(XMLRPCEncode, DatesMatchTheCalendarFormatter) {
  ov::AutoreleasePool pool;
  NSTimeZone *zones[] = {NSTimeZone::timeZoneForSecondsFromGMT(0), NSTimeZone::timeZoneForSecondsFromGMT(-5 * 3600),
                         NSTimeZone::timeZoneWithName("Europe/Berlin"_ns)};
  const double instants[] = {0,    -0.5,       0.999,        -86400.25,   1e9,  -1e9,         -63113904000.0,
                             -6.3e10, 3.1e11, 2.5e8 + 0.75, 757382400.0, 1e-3, -978307200.0, 252460800.0};
  for (NSTimeZone *z : zones) {
    if (!z) continue;
    auto rpc = coder(true);
    rpc->setTimeZone(z);
    for (double t : instants) {
      NSDate *d = NSDate::dateWithTimeIntervalSinceReferenceDate(t);
      NSMutableString *s = NSMutableString::string();
      appendToXMLRPC(ov::asId(d), s, 3, rpc.get());
      std::string expect = "<dateTime.iso8601>" +
                           str(d->descriptionWithCalendarFormat("%Y%m%dT%H:%M:%S"_ns, z, nil)) + "</dateTime.iso8601>";
      EXPECT_EQ(str(s), expect) << t << " " << str(z->name());
    }
  }
}

} // namespace

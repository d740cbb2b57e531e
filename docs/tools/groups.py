"""Which reference group (subsystem) each public header belongs to."""
import os

GROUPS = [
    # (group id, title, header basenames or path prefixes)
    ('mime', 'MIME and HTTP messages', ['OVMime', 'OVMimeCodecs', 'OVHTTP']),
    ('xml', 'XML: documents, XPath, XSLT', ['OVXML', 'OVXMLEscaping', 'OVXMLTree', 'OVXMLParse',
                                          'OVXMLParser', 'OVXPath', 'OVXSLT']),
    ('xmlrpc', 'XML-RPC', ['OVXMLRPC']),
    ('encodings', 'Character encodings', ['OVUnicode', 'OVEncodings', 'OVTranscode', 'OVCharsets', 'OVCharset',
                                          'OVStringEncodings']),
    ('runtime', 'Runtime toolkit: classes at run time, methods, behaviours, ivars',
     ['OVObjCRuntime', 'OVIMap', 'behavior']),
    ('collectables', 'Collectable objects and the cycle collector', ['GCObject', 'GCArray', 'GCDictionary']),
    ('locks', 'Lazy locks', ['OVLock']),
    ('additions', 'Framework additions, debugging, compatibility', ['OVDebug', 'OVCategories',
                                                                   'OVCompatibility', 'OVFunctions',
                                                                   'OVVersion', 'OrvaneBase']),
    ('objectruntime', 'The object runtime', ['Runtime']),
    ('framework', 'The object framework', []),
]


def group_of(path):
    base = os.path.splitext(os.path.basename(path))[0]
    for gid, title, names in GROUPS:
        if base in names:
            return gid, title
    if '/Foundation/' in path.replace(os.sep, '/'):
        return 'framework', 'The object framework'
    return 'additions', 'Framework additions, debugging, compatibility'

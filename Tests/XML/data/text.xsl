<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:param name="who"/>
  <xsl:param name="n"/>
  <xsl:template match="/">hello <xsl:value-of select="$who"/> <xsl:value-of select="$n"/> <xsl:value-of select="count(//*)"/></xsl:template>
</xsl:stylesheet>
